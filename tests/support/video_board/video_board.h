// The board as the video tests use it: the FPGA board fitted, the clock at 50 MHz and
// PinoutSet run, so that the FPGA has been reset, has configured itself and answers behind the
// external bus. Tests then drive the FPGA, the panel and the camera through the firmware's own
// accesses (run(), on the firmware context, interrupts taken through the firmware's vector
// table) and look at the models.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sim/board/board.h"
#include "sim/parts/camera_sensor.h"
#include "sim/parts/fpga.h"
#include "sim/parts/lcd_panel.h"

namespace video_test {

class VideoBoard {
public:
    explicit VideoBoard(sim::BoardConfig config = {});

    sim::Board board;
    sim::Fpga &fpga;
    sim::LcdPanel &panel;
    sim::CameraSensor &camera;

    // Runs firmware code to its end (within `limit` of simulated time).
    ::testing::AssertionResult run(const std::function<void()> &job, sim::Time limit = 10 * sim::kSecond);
    // Lets simulated time pass with the firmware idle.
    void advance(sim::Time span) { board.scheduler().advance(span); }
    // Every model error, one per line, for failure messages.
    std::string errors() const;
    bool clean() const { return board.errors().empty(); }
};

// The video memory addresses start-up uses.
constexpr uint32_t kFrameBuffer = 0;
constexpr uint32_t kCaptureBuffer = 153600;

} // namespace video_test
