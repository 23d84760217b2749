#pragma once
// Small helpers for tests that drive the core objects directly (engine,
// smoothers, the mixer and the instance) rather than through the LV2 binary.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "output_stage/Mixer.h"
#include "plugin/PitchDelayPlugin.h"

namespace tarnwick::test {

// create() hands out an owning raw pointer made by the class's own new.
using PluginPtr = std::unique_ptr<PitchDelayPlugin>;

inline PluginPtr makePlugin(double sampleRate) {
  PluginPtr plugin(PitchDelayPlugin::create(sampleRate));
  EXPECT_NE(plugin, nullptr) << "create(" << sampleRate << ") failed";
  return plugin;
}

// A mixer prepared for a rate and reset, with the instance's initial targets.
inline std::unique_ptr<Mixer> makeMixer(float sampleRate) {
  auto mixer = std::make_unique<Mixer>();
  EXPECT_TRUE(mixer->prepare(sampleRate)) << "prepare(" << sampleRate << ") failed";
  mixer->reset();
  return mixer;
}

// Uniform noise in [-amplitude, amplitude), reproducible from its seed.
inline std::vector<float> seededNoise(std::size_t n, std::uint32_t seed, float amplitude = 0.5f) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = uniform(generator);
  return x;
}

// The mixer over a whole buffer in host-sized blocks, with separate outputs.
inline void processBlocks(Mixer& mixer, const float* in, float* left, float* right, std::size_t n,
                          std::size_t blockSize = 256) {
  for (std::size_t start = 0; start < n; start += blockSize) {
    const std::size_t m = n - start < blockSize ? n - start : blockSize;
    const float* const inputs[1] = {in + start};
    float* const outputs[2] = {left + start, right + start};
    mixer.process(inputs, outputs, m);
  }
}

// One sample through the mixer; returns {left, right}.
struct StereoSample {
  float left;
  float right;
};

inline StereoSample processOne(Mixer& mixer, float x) {
  StereoSample out{};
  const float* const inputs[1] = {&x};
  float* const outputs[2] = {&out.left, &out.right};
  mixer.process(inputs, outputs, 1);
  return out;
}

}  // namespace tarnwick::test
