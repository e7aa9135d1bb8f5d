/*
 * Computes each pixel from its coordinates alone.
 */
#include "tests/support/test_picture.h"

namespace test_support {

sim::Image TestPicture()
{
    sim::Image picture(640, 480);
    for (unsigned y = 0; y < 480; ++y) {
        for (unsigned x = 0; x < 640; ++x) {
            // At (40, 60): red 280 & 0xFF = 24, green 300 & 0xFF = 44, blue 20.
            picture.at(x, y) = (x * 7 & 0xFF) << 16 | (y * 5 & 0xFF) << 8 | ((x ^ y) & 0xFF);
        }
    }
    return picture;
}

} // namespace test_support
