// The draw stays within 30 instructions a pixel (one put_pixel call each, in
// column order). ET4000: its bank routine is real code on every family test.
#include <gtest/gtest.h>

#include "draw_cost.h"

TEST(DrawCost, AtMostThirtyInstructionsPerPixel) {
  double cost = loader_test::draw_instructions_per_pixel(pcsim::AdapterFamily::et4000);
  ASSERT_GT(cost, 0);
  EXPECT_LE(cost, 30.0);
  RecordProperty("instructions_per_pixel", std::to_string(cost));
}
