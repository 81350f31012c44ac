// The DAC's 6 bits a primary, as the PNG decoder (picture_convert.h) and
// every picture reader round to them.
#include "picture/picture_convert.h"

#include <gtest/gtest.h>

TEST(PictureDac, EightBitToSixBitRounds) {
  struct Case {
    int in, out;
  } cases[] = {{0, 0}, {2, 0}, {3, 1}, {4, 1}, {127, 31}, {128, 32}, {130, 32}, {132, 33}, {253, 63}, {255, 63}};
  for (const auto& c : cases) EXPECT_EQ(mkpicture::dac6(std::uint8_t(c.in)), c.out) << "v=" << c.in;
  for (int v = 0; v < 256; ++v) EXPECT_LE(mkpicture::dac6(std::uint8_t(v)), 63);
}
