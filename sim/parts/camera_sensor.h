// The camera sensor on the FPGA daughter board: an I2C slave at 7-bit address 0x21 with 8-bit
// registers, and a parallel video output to the FPGA that sends a frame every 1/30 s from
// power-up.
//
// Registers. The sensor has the registers declared in camera_sensor.cpp (numbers, names,
// power-up values): the picture controls below, the blocks the initialisation programs (clock,
// window, analog settings, lens, white balance, gamma, sharpness, colour matrix, sizes), and
// its identification at 0x0A and 0x0B, which is read-only. A read or write of a number it does
// not have, or a write of the identification, is a model error (sim/core/register_file.h).
//
// Register protocol. A write transfer carries the register number, then at most one value; a
// transfer of the register number alone selects the register that the next read transfer
// returns. Reads return one byte per transfer. Each transfer needs its own start and stop. A
// third byte in a write, a read the master acknowledges (asks for more), a repeated start and
// a read before any register was selected are model errors; so is any transfer within 1 ms of
// a soft reset, which the sensor does not acknowledge.
//
// Registers that act (the other declared ones hold what is written):
//   0x0C  bit 7 turns the picture upside down, bit 6 mirrors it left to right; bit 5 swaps the
//         two bytes of every pixel word
//   0x12  bit 7: soft reset, every register back to its power-up value (the bit reads back 0);
//         bits 3..0 the output format: 6 is RGB565, anything else sends luma/chroma words
//         (luma in the high byte, blue and red differences in turn in the low byte)
//   0x24, 0x25  exposure targets, upper and lower: the picture's gain is their sum over 0xE8
//         (0x7D + 0x6B), so the initialisation's values give the source as it is and each row
//         of the brightness table a brighter picture than the row before
//   0x26  the exposure loop's fast zone: stored, no effect on a still picture
//   0x81  bit 5: the digital effects (contrast, saturation) are on
//   0xD2  bit 1: saturation on; bit 2: contrast on (both off from power-up)
//   0xD3, 0xDC bit 2  contrast offset: D3 / 8 added to every component, subtracted when bit 2
//         of 0xDC is clear
//   0xD4  contrast gain: components move away from the centre by D4 / 0x20
//   0xD5  contrast centre, D5 * 4 (0x20: mid grey)
//   0xD8, 0xD9  saturation of the blue and red differences from luma, 0x40 is 1 (green follows
//         their mean)
//   0xCC/0xCD, 0xCE/0xCF  output width and height, high byte first (at most 640 x 480)
// The steps run in this order: source, flip and mirror, gain, contrast, saturation, then RGB565
// keeping the top bits of each component. Every control moves the picture monotonically.
//
// Video output. The FPGA clocks the sensor (set_clock): while the clock runs, a frame ends every
// 1/30 s, counted from when the clock started; at each end the sensor tells the listener (the
// FPGA) "end of frame n", then "start of frame n+1". Frames are numbered from 0 at power-up and
// the count goes on across clock stops. A frame is formed on demand, from the source and the
// registers in force at its end, so a frame nobody takes costs nothing; a taker may keep its
// snapshot and form it later (FrameSource::render is a pure function of the frame number).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/register_file.h"
#include "sim/core/wires.h"
#include "sim/parts/frame_source.h"

namespace sim {

class CameraSensor final : public Part, public I2cSlave {
public:
    static constexpr uint8_t kAddress = 0x21;
    static constexpr unsigned kFramesPerSecond = 30;
    static constexpr unsigned kMaxWidth = 640, kMaxHeight = 480;
    static constexpr Time kResetRecovery = kMillisecond;

    // One frame as the sensor sends it: width x height 16-bit words, row by row.
    struct Frame {
        uint64_t number = 0;
        unsigned width = 0;
        unsigned height = 0;
        std::vector<uint16_t> pixels;
    };

    enum class Sync { frame_start, frame_end };
    using Listener = std::function<void(Sync sync, uint64_t number)>;

    // Without a source the sensor shows the built-in test scene.
    CameraSensor(const PartContext &context, std::shared_ptr<FrameSource> source);

    // I2cSlave.
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool ack) override;
    void stop() override;

    // The video output.
    void connect(Listener listener) { listener_ = std::move(listener); }
    void set_clock(bool running);
    bool clock_running() const { return frame_event_ != 0; }
    // The frame that ended last (formed on the first call after its end).
    const Frame &frame();
    // What a frame looks like: the registers in force at its end, kept by whoever took it, are
    // all it needs besides its number, since sources are pure functions of the frame number.
    struct Snapshot {
        uint64_t number = 0;
        unsigned width = 0;
        unsigned height = 0;
        std::array<uint8_t, 256> regs{};
    };
    Snapshot snapshot() const { return {frame_.number, frame_.width, frame_.height, frame_regs_}; }
    // Forms the frame a snapshot describes, width x height words.
    void form(const Snapshot &snapshot, std::vector<uint16_t> &pixels);
    uint64_t frames_sent() const { return frames_sent_; }
    // When the frame under way ends (the clock running).
    Time next_frame_end() const
    {
        return clock_started_ + (frames_sent_ - frames_at_clock_ + 1) * kSecond / kFramesPerSecond;
    }

    // Registers, for tests. set_reg is the harness's hand on a register: no bus, no record.
    uint8_t reg(uint8_t number) const { return regs_[number]; }
    void set_reg(uint8_t number, uint8_t value) { regs_.set(number, value); }
    const std::array<uint8_t, 256> &regs() const { return regs_.values(); }
    // Whether the sensor has a register there.
    bool has_register(uint8_t number) const { return regs_.declared(number); }
    static const std::array<uint8_t, 256> &power_up_values();
    // Every register write in order.
    struct RegWrite {
        uint8_t reg;
        uint8_t value;
    };
    const std::vector<RegWrite> &writes() const { return writes_; }
    unsigned output_width() const;
    unsigned output_height() const;
    FrameSource &source() { return *source_; }

    // The picture controls applied to one picture, as the sensor does it (for tests that
    // predict frames, and for the sensor's own use).
    static void process(const std::array<uint8_t, 256> &regs, const Image &picture, std::vector<uint16_t> &out);

private:
    void schedule_frame_end();
    void frame_ended();
    void set_register(uint8_t number, uint8_t value);

    std::shared_ptr<FrameSource> source_;
    RegisterFile<uint8_t> regs_;
    std::vector<RegWrite> writes_;
    Listener listener_;

    // I2C.
    bool in_transfer_ = false;
    bool reading_ = false;
    unsigned bytes_ = 0;
    bool selected_ = false;
    uint8_t pointer_ = 0;
    Time reset_at_ = 0;
    bool reset_seen_ = false;

    // Video.
    uint64_t frames_sent_ = 0; // frames ended so far; the last one is number frames_sent_ - 1
    Time clock_started_ = 0;
    uint64_t frames_at_clock_ = 0;
    EventId frame_event_ = 0;
    std::array<uint8_t, 256> frame_regs_; // the registers at the last frame's end
    bool formed_ = false;
    Frame frame_;
    Image picture_;
};

} // namespace sim
