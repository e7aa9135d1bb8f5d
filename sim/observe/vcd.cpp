#include "sim/observe/vcd.h"

#include <algorithm>

#include "sim/machine/machine.h"
#include "sim/mcu/gpio.h"
#include "sim/observe/text_format.h"
#include "sim/parts/fpga.h"

namespace sim {

namespace {

// A change may still arrive this long before the latest fact: facts are told at their end, so
// twice the longest span one has covered (an I2C command of 20 bits at 100 kbit/s takes
// 0.2 ms, a frame at the card's slowest rate 20 us), and never less than this.
constexpr Time kSettledAtLeast = kMillisecond;
// Changes are sorted and written in batches of at least this many.
constexpr size_t kBatch = 1 << 18;

} // namespace

const std::vector<std::string> &Vcd::signal_names()
{
    static const std::vector<std::string> names = {"ssi0_clk", "ssi0_tx",  "ssi0_rx",  "sd_cs",
                                                   "i2c0_scl", "i2c0_sda", "touch_xp", "touch_yp",
                                                   "touch_xm", "touch_ym", "fpga_int"};
    return names;
}

std::string Vcd::unknown_signal(const std::vector<std::string> &names)
{
    const std::vector<std::string> &all = signal_names();
    for (const std::string &name : names) {
        if (std::find(all.begin(), all.end(), name) == all.end()) {
            std::string list;
            for (const std::string &n : all) {
                list += (list.empty() ? "" : ", ") + n;
            }
            return "'" + name + "' is not a signal; the signals are " + list;
        }
    }
    return {};
}

std::string Vcd::choose(const std::vector<std::string> &names)
{
    if (std::string unknown = unknown_signal(names); !unknown.empty()) {
        return unknown;
    }
    const std::vector<std::string> &all = signal_names();
    bool chosen[kSignals] = {};
    for (const std::string &name : names) {
        chosen[std::find(all.begin(), all.end(), name) - all.begin()] = true;
    }
    for (unsigned i = 0; i < kSignals; ++i) {
        chosen_[i] = names.empty() || chosen[i];
    }
    return {};
}

void Vcd::attach(const Machine &board)
{
    Machine &machine = const_cast<Machine &>(board); // the pins' levels are only looked at
    if (!header_written_) {
        if (std::none_of(std::begin(chosen_), std::end(chosen_), [](bool b) { return b; })) {
            choose({});
        }
        std::string out = "$version camsim $end\n$timescale 1 ps $end\n$scope module board $end\n";
        for (unsigned i = 0; i < kSignals; ++i) {
            if (chosen_[i]) {
                out += "$var wire 1 ";
                out.push_back(static_cast<char>('!' + i));
                out += " " + signal_names()[i] + " $end\n";
            }
        }
        out += "$upscope $end\n$enddefinitions $end\n";
        out_.append(out);
        header_written_ = true;
        std::fill(std::begin(value_), std::end(value_), '?');
    }
    Time t = machine.now();
    told(t, t);
    GpioPort &a = machine.gpio('A'), &e = machine.gpio('E'), &j = machine.gpio('J');
    set(t, ssi0_clk, '0');
    set(t, ssi0_tx, a.level(5) ? '1' : '0');
    set(t, ssi0_rx, a.level(4) ? '1' : '0');
    set(t, sd_cs, a.level(3) ? '1' : '0');
    set(t, i2c0_scl, '1');
    set(t, i2c0_sda, '1');
    set(t, touch_xp, e.level(6) ? '1' : '0');
    set(t, touch_yp, e.level(7) ? '1' : '0');
    uint32_t low = machine.fpga() != nullptr ? machine.fpga()->driven_low() : 0;
    set(t, touch_xm, (low & 1) ? '0' : 'z');
    set(t, touch_ym, (low & 2) ? '0' : 'z');
    set(t, fpga_int, j.level(6) ? '1' : '0');
}

void Vcd::set(Time t, Signal signal, char value)
{
    if (!chosen_[signal] || value_[signal] == value) {
        return;
    }
    value_[signal] = value;
    Change change{t, signal, value};
    if (changes_.empty() || t >= changes_.back().t) {
        changes_.push_back(change);
    } else {
        // Told late (a frame at its end, after a pin that changed during it): in its place,
        // after the changes of the same moment told before it.
        auto at =
            std::upper_bound(changes_.begin(), changes_.end(), t, [](Time a, const Change &c) { return a < c.t; });
        changes_.insert(at, change);
    }
}

void Vcd::told(Time start, Time end)
{
    latest_ = std::max(latest_, end);
    longest_ = std::max(longest_, end - start);
    Time settled = std::max(kSettledAtLeast, 2 * longest_);
    if (changes_.size() >= next_batch_ && latest_ > settled) {
        write_until(latest_ - settled);
        // What is kept waits for as many again: each change is sorted a few times at most.
        next_batch_ = std::max(kBatch, 2 * changes_.size());
    }
}

void Vcd::write_until(Time horizon)
{
    // Room is asked for a run of changes at a time, each taking at most a time's line and
    // its own.
    constexpr size_t kRun = 128, kLongest = 1 + 20 + 1 + 3;
    size_t i = 0;
    while (i < changes_.size() && changes_[i].t <= horizon) {
        char *p = out_.room(kRun * kLongest);
        for (size_t run_end = i + kRun; i < run_end && i < changes_.size() && changes_[i].t <= horizon; ++i) {
            const Change &c = changes_[i];
            // A change told after its time was written past cannot go back: it is written at
            // the last time written (it never happens with the margin kept).
            Time t = std::max(c.t, written_);
            if (!any_written_ || t != written_) {
                *p++ = '#';
                p = times_.write(p, t);
                *p++ = '\n';
                written_ = t;
                any_written_ = true;
            }
            *p++ = c.value;
            *p++ = static_cast<char>('!' + c.signal);
            *p++ = '\n';
        }
        out_.commit(p);
    }
    changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(i));
}

void Vcd::finish()
{
    write_until(UINT64_MAX);
    // The capture ends at the latest moment told, so that a viewer shows the last levels.
    if (!any_written_ || latest_ > written_) {
        char *p = out_.room(1 + 20 + 1);
        *p++ = '#';
        p = times_.write(p, latest_);
        *p++ = '\n';
        out_.commit(p);
        written_ = latest_;
        any_written_ = true;
    }
    out_.flush();
}

void Vcd::serial_frame(const SerialFrame &frame)
{
    Time bit = frame.bit_time;
    for (unsigned i = 0; i < frame.bits; ++i) {
        Time slot = frame.start + i * bit;
        unsigned shift = frame.bits - 1 - i;
        set(slot, ssi0_tx, ((frame.out >> shift) & 1) ? '1' : '0');
        set(slot, ssi0_rx, ((frame.in >> shift) & 1) ? '1' : '0');
        set(slot + bit / 2, ssi0_clk, '1');
        set(slot + bit, ssi0_clk, '0');
    }
    told(frame.start, frame.start + frame.bits * bit);
}

// One bit: data set while the clock is low, taken while it is high.
void Vcd::i2c_bit(Time slot, Time bit_time, bool bit)
{
    set(slot + bit_time / 4, i2c0_sda, bit ? '1' : '0');
    set(slot + bit_time / 2, i2c0_scl, '1');
    set(slot + bit_time, i2c0_scl, '0');
}

void Vcd::i2c_transfer(const I2cTransfer &x)
{
    Time bit = x.bit_time;
    Time slot = x.start;
    auto byte = [&](uint8_t value, bool ack) {
        for (int i = 7; i >= 0; --i) {
            i2c_bit(slot, bit, (value >> i) & 1);
            slot += bit;
        }
        i2c_bit(slot, bit, !ack); // the receiver pulls the line low to acknowledge
        slot += bit;
    };
    if (x.has_start) {
        if (x.repeated) {
            // The clock is low, held since the last byte: data up, clock up, then the start.
            set(slot + bit / 8, i2c0_sda, '1');
            set(slot + bit / 4, i2c0_scl, '1');
        }
        set(slot + bit / 2, i2c0_sda, '0'); // data falls while the clock is high
        set(slot + 3 * bit / 4, i2c0_scl, '0');
        slot += bit;
        byte(x.address_byte, x.address_ack);
    }
    if (x.has_data) {
        byte(x.data, x.data_ack);
    } else if (x.has_start) {
        slot += 9 * bit; // the master's time for the byte it did not send
    }
    if (x.has_stop) {
        set(slot + bit / 4, i2c0_sda, '0');
        set(slot + bit / 2, i2c0_scl, '1');
        set(slot + 3 * bit / 4, i2c0_sda, '1'); // data rises while the clock is high
        slot += bit;
    }
    told(x.start, slot);
}

void Vcd::pins(Time t, char port, uint32_t levels)
{
    switch (port) {
    case 'A': set(t, sd_cs, (levels >> 3) & 1 ? '1' : '0'); break;
    case 'E':
        set(t, touch_xp, (levels >> 6) & 1 ? '1' : '0');
        set(t, touch_yp, (levels >> 7) & 1 ? '1' : '0');
        break;
    case 'J': set(t, fpga_int, (levels >> 6) & 1 ? '1' : '0'); break;
    default: return;
    }
    told(t, t);
}

void Vcd::lines(Time t, const std::string &board, uint32_t driven_low)
{
    if (board != "fpga") {
        return;
    }
    set(t, touch_xm, (driven_low & 1) ? '0' : 'z');
    set(t, touch_ym, (driven_low & 2) ? '0' : 'z');
    told(t, t);
}

} // namespace sim
