// The camera's built-in test scene: a pure function of the frame number and the output size,
// so that tests can predict every pixel and a person can see freezing and scrolling.
//
// The scene is laid out on a 640 x 480 grid; another output size samples that grid (output
// pixel (x, y) shows grid point (x * 640 / width, y * 480 / height)). On the grid:
// - the top half (rows 0 to 239): eight colour bars of 80 columns, white, yellow, cyan, green,
//   magenta, red, blue, black;
// - the bottom half (rows 240 to 479): a gradient, red rising to the right, green rising
//   downwards, blue falling to the right, so that every pixel there differs from its neighbours;
// - a grey grid line every 40 rows and every 40 columns over both;
// - the frame counter, the frame number modulo 1,000,000 in six white digits on a black box at
//   (16, 16) to (207, 63), inside the top-left quarter that the 1:1 view shows first;
// - a moving shape: an orange disc of radius 30 with a black rim, centred on row 160, bouncing
//   between columns 30 and 606 at 8 columns per frame.
#pragma once

#include <cstdint>

#include "sim/parts/frame_source.h"

namespace sim {

class TestScene final : public FrameSource {
public:
    static constexpr unsigned kGridWidth = 640;
    static constexpr unsigned kGridHeight = 480;

    // The colour of grid point (u, v) in frame `number`.
    static uint32_t pixel(uint64_t number, unsigned u, unsigned v);
    // Column of the disc's centre in frame `number`.
    static unsigned disc_column(uint64_t number);

    void render(uint64_t number, unsigned width, unsigned height, Image &out) override;
    std::string describe() const override { return "test scene"; }
};

} // namespace sim
