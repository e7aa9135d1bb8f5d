#include "sim/observe/trace.h"

#include "sim/core/device.h"
#include "sim/core/processor.h"
#include "sim/machine/machine.h"
#include "sim/observe/functions.h"
#include "sim/observe/text_format.h"

namespace sim {

bool split_trace_filter(const std::string &text, std::vector<std::string> &items)
{
    items.clear();
    size_t from = 0;
    while (true) {
        size_t comma = text.find(',', from);
        std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (item.empty()) {
            return false;
        }
        items.push_back(item);
        if (comma == std::string::npos) {
            return true;
        }
        from = comma + 1;
    }
}

void Trace::attach(const Machine &machine, const Processor *processor, const FunctionNames *functions)
{
    machine_ = &machine;
    processor_ = processor;
    functions_ = functions;
}

std::string Trace::set_filter(const std::vector<std::string> &items)
{
    std::vector<Item> filter;
    for (const std::string &text : items) {
        // Device names may hold dots themselves ("gpio.A"): the item is the device's name
        // whole, or its name, a dot and one of its registers.
        bool found = false;
        if (machine_ != nullptr) {
            for (const auto &part : machine_->parts()) {
                const std::string &name = part->name();
                if (text == name) {
                    filter.push_back(Item{name, {}});
                    found = true;
                    break;
                }
                auto *registers = dynamic_cast<const RegisterDevice *>(part.get());
                if (registers != nullptr && text.size() > name.size() + 1 && text.compare(0, name.size(), name) == 0 &&
                    text[name.size()] == '.' && registers->declares(std::string_view(text).substr(name.size() + 1))) {
                    filter.push_back(Item{name, text.substr(name.size() + 1)});
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            return "'" + text + "' is neither a device nor a device's register";
        }
    }
    filter_ = std::move(filter);
    return {};
}

void Trace::access(Time t, const Device &device, uint32_t offset, uint32_t value, unsigned size, bool write)
{
    if (!on_) {
        return;
    }
    // The registers behind the device mapped there (a window, an aperture, an alias).
    const RegisterDevice *registers = device.registers_at(offset);
    const char *reg = nullptr;
    if (registers != nullptr) {
        if (const RegisterDevice::Register *r = registers->find(offset)) {
            reg = r->name;
        }
    }
    const std::string &device_name = registers != nullptr ? registers->name() : device.name();
    if (!filter_.empty()) {
        bool wanted = false;
        for (const Item &item : filter_) {
            if (item.device == device_name && (item.reg.empty() || (reg != nullptr && item.reg == reg))) {
                wanted = true;
                break;
            }
        }
        if (!wanted) {
            return;
        }
    }
    std::optional<uint32_t> pc = processor_ != nullptr ? processor_->program_counter() : std::nullopt;
    const std::string *function = pc && functions_ != nullptr ? &functions_->name_at(*pc) : nullptr;
    std::string &out = out_.buffer();
    unsigned digits = size * 2;
    if (format_ == TraceFormat::text) {
        // The line is put together on the stack and appended once: a save traces millions.
        text::Line line;
        line.decimal(t / kNanosecond);
        if (pc) {
            line.put(' ');
            line.hex(*pc, 8);
            line.put(' ');
            line.put(function != nullptr && !function->empty() ? std::string_view(*function) : std::string_view("?"));
        }
        line.put(' ');
        line.put(device_name);
        if (reg != nullptr) {
            line.put('.');
            line.put(reg);
        } else {
            line.put('+');
            line.hex(offset, 3);
        }
        line.put(write ? std::string_view(" w") : std::string_view(" r"));
        line.decimal(size * 8);
        line.put(' ');
        line.hex(value, digits);
        line.put('\n');
        out.append(line.data, line.size);
    } else {
        out += "{\"t_ns\":";
        text::decimal(out, t / kNanosecond);
        out += ",\"kind\":\"access\"";
        if (pc) {
            out += ",\"pc\":";
            text::decimal(out, *pc);
            if (function != nullptr && !function->empty()) {
                out += ",\"function\":";
                text::json_string(out, *function);
            }
        }
        out += ",\"device\":";
        text::json_string(out, device_name);
        if (reg != nullptr) {
            out += ",\"register\":";
            text::json_string(out, reg);
        } else {
            out += ",\"offset\":";
            text::decimal(out, offset);
        }
        out += write ? ",\"op\":\"w\",\"bits\":" : ",\"op\":\"r\",\"bits\":";
        text::decimal(out, size * 8);
        out += ",\"value\":";
        text::decimal(out, value);
        out += "}\n";
    }
    out_.written();
}

void Trace::exception(Time t, unsigned vector, const char *what)
{
    if (!on_) {
        return;
    }
    std::string &out = out_.buffer();
    if (format_ == TraceFormat::text) {
        text::decimal(out, t / kNanosecond);
        out += " exception ";
        text::decimal(out, vector);
        out.push_back(' ');
        out += what;
        out.push_back('\n');
    } else {
        out += "{\"t_ns\":";
        text::decimal(out, t / kNanosecond);
        out += ",\"kind\":\"exception\",\"vector\":";
        text::decimal(out, vector);
        out += ",\"event\":\"";
        out += what;
        out += "\"}\n";
    }
    out_.written();
}

void Trace::exception_entered(Time t, unsigned vector) { exception(t, vector, "taken"); }
void Trace::exception_returned(Time t, unsigned vector) { exception(t, vector, "returned"); }

void Trace::model_error(Time t, const std::string &message)
{
    if (!on_) {
        return;
    }
    std::string &out = out_.buffer();
    if (format_ == TraceFormat::text) {
        text::decimal(out, t / kNanosecond);
        out += " model error: ";
        out += message;
        out.push_back('\n');
    } else {
        out += "{\"t_ns\":";
        text::decimal(out, t / kNanosecond);
        out += ",\"kind\":\"model_error\",\"message\":";
        text::json_string(out, message);
        out += "}\n";
    }
    out_.written();
}

} // namespace sim
