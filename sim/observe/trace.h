// A trace of the firmware's register accesses, one line each, with the exceptions taken and
// returned and the model errors in the same stream, in time order:
//
//     1234567 0x00001a2c SDCardSendByte ssi0.SSIDR w16 0x00ff
//     1234890 exception 15 taken
//     1235012 exception 15 returned
//     1240000 model error: ssi0: SSIDR read with the receive FIFO empty
//
// (simulated time in ns; the program counter and its function where the processor can tell,
// the Arm processor's; device and register; read or write and its width in bits; the value
// read or written.) The JSON-lines form has the same facts, one object a line, for tools:
//
//     {"t_ns":1234567,"kind":"access","pc":6700,"function":"SDCardSendByte","device":"ssi0",
//      "register":"SSIDR","op":"w","bits":16,"value":255}
//
// A filter of DEVICE or DEVICE.REGISTER items limits the accesses traced; exceptions and model
// errors are always traced while the trace is on.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/core/observer.h"
#include "sim/observe/output.h"
#include "sim/observe/text_format.h"

namespace sim {

class Machine;
class Processor;
class FunctionNames;

enum class TraceFormat { text, jsonl };

class Trace final : public Observer {
public:
    Trace(ObserverOutput &output, TraceFormat format) : out_(output), format_(format) {}

    // The board being traced (a power cycle brings a new one): where the program counter
    // comes from and the functions it is named by (nullptr for none).
    void attach(const Machine &machine, const Processor *processor, const FunctionNames *functions);

    // Limits the accesses traced to these items (empty: every access). An error text naming
    // an item that is neither a device nor a device's register on the attached board, the
    // filter unchanged then; empty on success.
    std::string set_filter(const std::vector<std::string> &items);
    void set_on(bool on) { on_ = on; }
    bool on() const { return on_; }

    void access(Time t, const Device &device, uint32_t offset, uint32_t value, unsigned size, bool write) override;
    void exception_entered(Time t, unsigned vector) override;
    void exception_returned(Time t, unsigned vector) override;
    void model_error(Time t, const std::string &message) override;

private:
    struct Item {
        std::string device;
        std::string reg; // empty: the whole device
    };
    // What an access to one register (or one offset of a device without registers) writes
    // after the time and the program counter, and whether the filter wants it: worked out at
    // its first access, then kept, as a save makes millions to a handful of registers.
    struct Target {
        const void *owner = nullptr; // the registers or the device answering; nullptr: unused
        uint32_t offset = 0;
        bool wanted = false;
        std::string text; // " ssi0.SSIDR" or " device+0x010"
        std::string device;
        std::string reg; // empty: none declared there
    };
    const Target &target(const Device &device, uint32_t offset);
    void exception(Time t, unsigned vector, const char *what);

    ObserverOutput &out_;
    TraceFormat format_;
    const Machine *machine_ = nullptr;
    const Processor *processor_ = nullptr;
    const FunctionNames *functions_ = nullptr;
    std::vector<Item> filter_;
    bool on_ = true;
    std::array<Target, 256> targets_{}; // by a hash of owner and offset
    text::Times times_;
    // The function named last and where it spans, for the next access from the same code.
    uint32_t function_pc_ = 0;
    const std::string *function_ = nullptr;
    std::string line_; // a line of the JSON form, or a seldom one, put together here
};

// Splits "ssi0,fpga.FPGA_MEM_PAGE" into its items; false on an empty item.
bool split_trace_filter(const std::string &text, std::vector<std::string> &items);

} // namespace sim
