// The camera's frame sources: the test scene, a pure function of the frame number, and still
// pictures, used as they are at the output size and scaled to fit otherwise.

#include <gtest/gtest.h>

#include "sim/core/image.h"
#include "sim/parts/frame_source.h"
#include "sim/parts/test_scene.h"

namespace {

TEST(TestScene, IsAPureFunctionOfTheFrameNumber)
{
    sim::TestScene a, b;
    sim::Image first, again, other;
    a.render(41, 640, 480, first);
    b.render(41, 640, 480, again);
    a.render(42, 640, 480, other);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // Drawn as its definition says, the disc at both turning points and between.
    for (uint64_t n : {0u, 41u, 72u, 999999u, 1000000u}) {
        sim::Image frame;
        a.render(n, 640, 480, frame);
        for (unsigned y = 0; y < 480; ++y) {
            for (unsigned x = 0; x < 640; ++x) {
                ASSERT_EQ(frame.at(x, y), sim::TestScene::pixel(n, x, y)) << "frame " << n << " at " << x << "," << y;
            }
        }
    }
}

TEST(TestScene, ItsCounterAndItsDiscAreAllThatChangesFromFrameToFrame)
{
    sim::Image one, two;
    sim::TestScene scene;
    scene.render(9, 640, 480, one);
    scene.render(10, 640, 480, two);
    unsigned counter = 0, disc = 0, elsewhere = 0;
    for (unsigned y = 0; y < 480; ++y) {
        for (unsigned x = 0; x < 640; ++x) {
            if (one.at(x, y) == two.at(x, y)) {
                continue;
            }
            if (x >= 16 && x <= 207 && y >= 16 && y <= 63) {
                ++counter;
            } else if (y >= 130 && y <= 190) {
                ++disc;
            } else {
                ++elsewhere;
            }
        }
    }
    EXPECT_GT(counter, 0u) << "the last digit goes from 9 to 0";
    EXPECT_GT(disc, 0u);
    EXPECT_EQ(elsewhere, 0u);
}

TEST(TestScene, TheDiscBouncesBetweenTheEdges)
{
    unsigned lowest = 640, highest = 0;
    for (uint64_t n = 0; n < 400; ++n) {
        unsigned column = sim::TestScene::disc_column(n), next = sim::TestScene::disc_column(n + 1);
        lowest = std::min(lowest, column), highest = std::max(highest, column);
        EXPECT_EQ(std::max(column, next) - std::min(column, next), 8u) << "frame " << n;
    }
    EXPECT_EQ(lowest, 30u);
    EXPECT_EQ(highest, 606u);
}

TEST(TestScene, AtAnotherSizeSamplesItsGrid)
{
    sim::Image half;
    sim::TestScene().render(3, 320, 240, half);
    ASSERT_EQ(half.width, 320u);
    ASSERT_EQ(half.height, 240u);
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            ASSERT_EQ(half.at(x, y), sim::TestScene::pixel(3, 2 * x, 2 * y)) << x << "," << y;
        }
    }
}

sim::Image Pattern(unsigned w, unsigned h)
{
    sim::Image picture(w, h);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            picture.at(x, y) = (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x + y) & 0xFF);
        }
    }
    return picture;
}

TEST(StillImage, IsUsedPixelForPixelAtTheOutputSizeAndScaledToFitOtherwise)
{
    const sim::Image exact = Pattern(640, 480);
    sim::StillImageSource source(exact);
    sim::Image out;
    source.render(0, 640, 480, out);
    EXPECT_EQ(out, exact);

    // Twice the size: each output pixel the mean of its 2 x 2 block.
    sim::Image big(1280, 960);
    for (unsigned y = 0; y < 960; ++y) {
        for (unsigned x = 0; x < 1280; ++x) {
            big.at(x, y) = (x % 2) * 0x100000u + (y % 2) * 0x001000u + 0x404040u;
        }
    }
    sim::StillImageSource large(big);
    large.render(5, 640, 480, out);
    ASSERT_EQ(out.width, 640u);
    EXPECT_EQ(out.at(0, 0), 0x484840u); // red and green 0x40 or 0x50: 0x48
    EXPECT_EQ(out.at(639, 479), 0x484840u);
}

TEST(StillImage, KeepsItsAspectRatioWithBlackBars)
{
    struct Case {
        unsigned w, h;
        unsigned left, top, right, bottom; // the picture's area in a 640 x 480 frame
    };
    const Case cases[] = {
        {800, 480, 0, 48, 639, 431}, // wide: bars above and below
        {240, 240, 80, 0, 559, 479}, // square: bars left and right
        {320, 240, 0, 0, 639, 479},  // the same shape, enlarged
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        sim::Image white(c.w, c.h, 0xFFFFFF);
        sim::Image out = sim::scale_to_fit(white, 640, 480);
        for (unsigned y = 0; y < 480; ++y) {
            for (unsigned x = 0; x < 640; ++x) {
                bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                ASSERT_EQ(out.at(x, y), inside ? 0xFFFFFFu : 0u) << x << "," << y;
            }
        }
    }
}

} // namespace
