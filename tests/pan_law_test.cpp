// The constant-power pan law through its own interface: the gains at the
// ends and the centre, positions beyond the range, and the cached pair.

#include <gtest/gtest.h>

#include <cmath>

#include "output_stage/PanLaw.h"

namespace tarnwick::test {
namespace {

struct PanCase {
  float position;
  float left, right;
};

class PanGainsAt : public ::testing::TestWithParam<PanCase> {};

TEST_P(PanGainsAt, CosineAndSineOfTheQuarterTurn) {
  const PanCase& c = GetParam();
  PanLaw law;
  law.prepare();
  const PanGains g = law.process(c.position);
  EXPECT_EQ(g.left, c.left) << c.position;
  EXPECT_EQ(g.right, c.right) << c.position;
  EXPECT_NEAR(static_cast<double>(g.left) * g.left + static_cast<double>(g.right) * g.right, 1.0,
              1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, PanGainsAt,
    ::testing::Values(PanCase{-1.0f, 1.0f, 0.0f},  // hard left is exact
                      PanCase{0.0f, 0.70710677f, 0.70710677f},
                      // Hard right keeps the cosine of pi/2 rounded to a float.
                      PanCase{1.0f, -4.371139e-8f, 1.0f},
                      // Beyond the range: the ends.
                      PanCase{-3.0f, 1.0f, 0.0f}, PanCase{1.5f, -4.371139e-8f, 1.0f}));

TEST(PanLaw, CachedGainsFollowThePan) {
  PanLaw law;
  law.prepare();
  const PanGains first = law.process(0.3f);
  const PanGains moved = law.process(-0.3f);
  EXPECT_NE(moved.left, first.left);
  EXPECT_NEAR(moved.left, first.right, 1e-7);  // the mirror position swaps the sides
  const PanGains back = law.process(0.3f);
  EXPECT_EQ(back.left, first.left);
  EXPECT_EQ(back.right, first.right);
  // A reset forgets the pair; the same pan gives the same gains again.
  law.reset();
  EXPECT_EQ(law.process(0.3f).left, first.left);
}

}  // namespace
}  // namespace tarnwick::test
