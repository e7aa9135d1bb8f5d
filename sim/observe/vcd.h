// A logic-analyser capture of the board's buses as a Value Change Dump, the format waveform
// viewers and sigrok read. The edges are worked out from the facts the models state, never
// sampled: a serial frame's start and bit time give its clock and data edges, an I2C command's
// start and bit time its clock and data edges, a pin change its one edge.
//
// Signals (all or those chosen, by name):
//   ssi0_clk ssi0_tx ssi0_rx   SSI0's clock (PA2), transmit (PA5) and receive (PA4) lines
//   sd_cs                      the card's chip select (PA3), low while selected
//   i2c0_scl i2c0_sda          the I2C bus of the camera and the ID EEPROM (PB2, PB3)
//   touch_xp touch_yp          the touch panel's plus contacts (PE6, PE7)
//   touch_xm touch_ym          its minus contacts on the FPGA's lines 0 and 1 (0 driven low,
//                              z released)
//   fpga_int                   the FPGA's interrupt line (PJ6), low while an event is pending
//
// The timescale is the clock's own, 1 ps. The serial port's frames are in its only format:
// the clock idles low, data changes on its falling edge and is taken on its rising edge, the
// most significant bit first. Changes are kept until no later fact can come before them (a
// frame is told at its end), then written in time order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/observer.h"
#include "sim/observe/output.h"
#include "sim/observe/text_format.h"

namespace sim {

class Machine;

class Vcd final : public Observer {
public:
    // The names of every signal, in the order a capture lists them.
    static const std::vector<std::string> &signal_names();
    // An error text naming the first of `names` that is not a signal; empty when all are.
    static std::string unknown_signal(const std::vector<std::string> &names);

    explicit Vcd(ObserverOutput &output) : out_(output) {}

    // Chooses the signals (empty: all); an error text naming one that is not a signal, empty
    // on success. Before the first attach.
    std::string choose(const std::vector<std::string> &names);
    // The board captured (a power cycle brings a new one): the header at the first, the
    // levels the signals stand at now.
    void attach(const Machine &machine);
    // Writes every change kept, at the end of the capture.
    void finish();

    void serial_frame(const SerialFrame &frame) override;
    void i2c_transfer(const I2cTransfer &transfer) override;
    void pins(Time t, char port, uint32_t levels) override;
    void lines(Time t, const std::string &board, uint32_t driven_low) override;

private:
    enum Signal : uint8_t {
        ssi0_clk,
        ssi0_tx,
        ssi0_rx,
        sd_cs,
        i2c0_scl,
        i2c0_sda,
        touch_xp,
        touch_yp,
        touch_xm,
        touch_ym,
        fpga_int,
        kSignals
    };
    struct Change {
        Time t;
        uint8_t signal;
        char value;
    };
    void set(Time t, Signal signal, char value);
    // A fact covering [start, end] was told.
    void told(Time start, Time end);
    void write_until(Time horizon);
    void i2c_bit(Time slot, Time bit_time, bool bit);

    ObserverOutput &out_;
    bool chosen_[kSignals] = {};
    bool header_written_ = false;
    char value_[kSignals] = {};   // the last value set, for changes only
    std::vector<Change> changes_; // by time, then in the order told
    Time latest_ = 0;             // the latest time a fact was told at
    Time longest_ = 0;            // the longest span a fact has covered
    size_t next_batch_ = 1 << 18;
    Time written_ = 0; // changes up to here are written
    bool any_written_ = false;
    text::Times times_;
};

} // namespace sim
