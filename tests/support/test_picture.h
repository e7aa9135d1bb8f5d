// The tests' camera picture.
#pragma once

#include "sim/core/image.h"

namespace test_support {

// A still camera picture of the sensor's full size, 640 x 480, in which every pixel differs from
// its neighbours in each direction, so that a window shown one pixel off, a line repeated or a
// picture blurred, mirrored or flipped all show. The same in every run and on both processors.
sim::Image TestPicture();

} // namespace test_support
