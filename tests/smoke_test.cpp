/*
 * Feeds one second of a 440 Hz sine through the plugin and checks the second half's level and
 * left-right equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {

TEST(Smoke, OctaveDownVoiceComesOut) {
  Lv2Plugin plugin(48000.0);
  plugin.activate();
  std::vector<float> in(48000), left, right;
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = 0.5f * std::sin(2.0 * M_PI * 440.0 * i / 48000.0);
  plugin.process(in, left, right);
  double energy = 0;
  for (std::size_t i = 24000; i < in.size(); ++i) energy += left[i] * left[i];
  // Mean square over the last 24000 samples; the input sine's own is 0.5 * 0.5 / 2 = 0.125.
  EXPECT_GT(energy / 24000, 0.01);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(left[i], right[i]);
}

}  // namespace tarnwick::test
