// The built bundle in a real host: lilv's command-line lv2apply finds a
// plugin by its URI on LV2_PATH, runs a WAV file through it and writes the
// stereo result: a mono file through Tarnwick, a stereo one through Tarnwick
// Stereo.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef TARNWICK_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace tarnwick::test {
namespace {

#if defined(TARNWICK_HAVE_SNDFILE) && defined(TARNWICK_LV2APPLY)

#ifndef TARNWICK_LV2APPLY_PRELOAD
#define TARNWICK_LV2APPLY_PRELOAD ""
#endif

constexpr int kRate = 48000;

struct Audio {
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
  std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// Interleaved frames of `channels` samples.
bool writeWav(const std::string& path, const std::vector<float>& x, int channels) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const auto frames = static_cast<sf_count_t>(x.size() / channels);
  const bool ok = sf_writef_float(file, x.data(), frames) == frames;
  sf_close(file);
  return ok;
}

Audio readWav(const std::string& path) {
  Audio audio;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return audio;
  audio.rate = info.samplerate;
  audio.channels = info.channels;
  audio.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(file, audio.samples.data(), info.frames);
  sf_close(file);
  return audio;
}

// LV2_PATH is the build's bundle folder, as a user would set it: it holds
// only bundles, so lilv finds the plugin there with nothing else to scan.
// The WAV files go to a folder of their own.
class Lv2Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(TARNWICK_BUILD_DIR) + "/lv2apply_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    if (!HasFailure() && !dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }

  // Runs lv2apply on `in` (interleaved, of `channels` channels) with the
  // given "-c symbol value" settings through the plugin at `uri`; the
  // command's output goes to a log that a failure prints.
  Audio apply(const std::vector<float>& in, const std::string& controls, const std::string& name,
              int channels = 1, const char* uri = TARNWICK_PLUGIN_URI) {
    const std::string input = dir + "/" + name + "-in.wav";
    const std::string output = dir + "/" + name + "-out.wav";
    const std::string log = dir + "/" + name + ".log";
    EXPECT_TRUE(writeWav(input, in, channels));
    std::string command = "LV2_PATH='" TARNWICK_LV2_DIR "'";
    // A sanitized plugin needs the sanitizer runtimes loaded first.
    if (std::string(TARNWICK_LV2APPLY_PRELOAD) != "") {
      command += " LD_PRELOAD='" + std::string(TARNWICK_LV2APPLY_PRELOAD) + "'";
    }
    command += " '" TARNWICK_LV2APPLY "' -i '" + input + "' -o '" + output + "' " + controls +
               " '" + uri + "' > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream logFile(log);
    std::stringstream text;
    text << logFile.rdbuf();
    EXPECT_EQ(status, 0) << command << "\n" << text.str();
    // lilv reports a bad bundle on the path as an error but carries on.
    EXPECT_EQ(text.str().find("error"), std::string::npos) << text.str();
    return readWav(output);
  }

  std::string dir;
};

// A harmonic tone at 220 Hz, level 0.4, 1 s.
std::vector<float> tone() {
  std::vector<float> x(kRate);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = 0.0;
    for (int h = 1; h <= 6; ++h) v += std::sin(6.283185307179586 * 220.0 * h * i / kRate) / h;
    x[i] = static_cast<float>(0.25 * v);
  }
  return x;
}

double rms(const Audio& a, int channel, std::size_t from) {
  double sum = 0.0;
  for (std::size_t f = from; f < a.frames(); ++f) {
    const double v = a.samples[f * a.channels + channel];
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(a.frames() - from));
}

// With the defaults (an octave down, dry silent) the file comes back in
// stereo, as long as it went in, silent for the engine's latency and
// carrying the shifted voice after it.
TEST_F(Lv2Apply, DefaultSettingsGiveTheShiftedVoiceInStereo) {
  const std::vector<float> in = tone();
  const Audio out = apply(in, "", "default");
  ASSERT_EQ(out.channels, 2);
  EXPECT_EQ(out.rate, kRate);
  ASSERT_EQ(out.frames(), in.size());
  // The first 128 outputs of a freshly reset engine are exactly 0.
  for (std::size_t f = 0; f < 128; ++f) {
    ASSERT_EQ(out.samples[2 * f], 0.0f) << f;
    ASSERT_EQ(out.samples[2 * f + 1], 0.0f) << f;
  }
  // Past the 1280-sample latency and its build-up, the voice is at a level
  // comparable to the input's (about 0.2 rms; a tenth is far above any
  // leakage and far below any working level).
  EXPECT_GT(rms(out, 0, 4000), 0.02);
  EXPECT_GT(rms(out, 1, 4000), 0.02);
}

// Controls given on the command line reach the plugin: panned hard left,
// the right output carries only the dry signal, which at 0 dB is exactly
// 0.70710677 x the input, sample for sample.
TEST_F(Lv2Apply, ControlValuesReachThePlugin) {
  const std::vector<float> in = tone();
  const Audio out = apply(in, "-c pan1 -100 -c dry 0 -c pitch1 7 -c delay1 50", "controls");
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.frames(), in.size());
  for (std::size_t f = 0; f < in.size(); ++f) {
    ASSERT_EQ(out.samples[2 * f + 1], in[f] * 0.70710677f) << f;
  }
  // The left output has the voice on top of the dry signal.
  double voice = 0.0;
  for (std::size_t f = 6000; f < in.size(); ++f) {
    const double v = out.samples[2 * f] - out.samples[2 * f + 1];
    voice += v * v;
  }
  EXPECT_GT(std::sqrt(voice / (in.size() - 6000)), 0.02);
}

// A stereo file goes through Tarnwick Stereo, each side to its own output:
// hard left, the right output is the right input at 0 dB, sample for
// sample, and the left carries the voice on top of the left input.
TEST_F(Lv2Apply, StereoFileThroughTarnwickStereo) {
  const std::vector<float> left = tone();
  std::vector<float> in(2 * left.size());
  for (std::size_t f = 0; f < left.size(); ++f) {
    in[2 * f] = left[f];
    in[2 * f + 1] = 0.5f * left[(f + 7919) % left.size()];  // another stretch of it
  }
  const Audio out =
      apply(in, "-c pan1 -100 -c dry 0 -c pitch1 -5", "stereo", 2, TARNWICK_STEREO_PLUGIN_URI);
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.frames(), left.size());
  for (std::size_t f = 0; f < left.size(); ++f) {
    ASSERT_EQ(out.samples[2 * f + 1], in[2 * f + 1]) << f;
  }
  double voice = 0.0;
  for (std::size_t f = 6000; f < left.size(); ++f) {
    const double v = out.samples[2 * f] - in[2 * f];
    voice += v * v;
  }
  EXPECT_GT(std::sqrt(voice / (left.size() - 6000)), 0.02);
}

#else

TEST(Lv2Apply, NeedsLv2ApplyAndLibsndfile) {
#if !defined(TARNWICK_HAVE_SNDFILE)
  GTEST_SKIP() << "built without libsndfile";
#else
  GTEST_SKIP() << "lv2apply cannot load this build's plugin (not installed, cross build, or no "
                  "sanitizer runtime to preload)";
#endif
}

#endif

}  // namespace
}  // namespace tarnwick::test
