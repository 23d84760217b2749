#include "output_stage/Voice.h"

#include "engine/CpuFeatures.h"
#include "engine/EngineConstants.h"

namespace tarnwick {

bool Voice::prepare(float sampleRate) {
  wetGain_.configure(sampleRate, 20.0f);
  pan_.configure(sampleRate, 20.0f);
  pitch_.configure(sampleRate / 128.0f, 5.0f);  // stepped once per hop
  panLaw_.prepare();
  return delayLine_.prepare(sampleRate);
}

void Voice::reset() {
  wetGain_.snapToTarget();
  pan_.snapToTarget();
  pitch_.snapToTarget();
  delayLine_.reset();
  sounding_ = !off();
}

void Voice::restart() {
  pan_.snapToTarget();
  pitch_.snapToTarget();
  delayLine_.reset();
  sounding_ = true;
}

namespace {
// A steady run of the voice added to the outputs. Built out of line where it
// vectorises: in the baseline build, and on x86_64 once more for AVX2
// without FMA3 (products and sums stay apart in both).
__attribute__((always_inline)) inline void addRunBody(const float* y, float* left, float* right,
                                                      std::size_t n, float wet, PanGains gains) {
  for (std::size_t k = 0; k < n; ++k) {
    const float s = wet * y[k];
    left[k] = left[k] + s * gains.left;
    right[k] = right[k] + s * gains.right;
  }
}

__attribute__((noinline)) void addRunBaseline(const float* y, float* left, float* right,
                                              std::size_t n, float wet, PanGains gains) {
  addRunBody(y, left, right, n, wet, gains);
}

#if defined(__x86_64__)
__attribute__((noinline, target("avx2"))) void addRunAvx2(const float* y, float* left, float* right,
                                                          std::size_t n, float wet,
                                                          PanGains gains) {
  addRunBody(y, left, right, n, wet, gains);
}
#endif
}  // namespace

void Voice::addRun(const float* engineOutput, bool ceiling, float* left, float* right,
                   std::size_t n) {
  const float wet = nextWetGain();
  const PanGains gains = nextPanGains();
  float y[kBlockSize];
  delayLine_.processRun(engineOutput, y, n);
  if (ceiling) ceilVoiceRun(y, n);
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    addRunAvx2(y, left, right, n, wet, gains);
    return;
  }
#endif
  addRunBaseline(y, left, right, n, wet, gains);
}

}  // namespace tarnwick
