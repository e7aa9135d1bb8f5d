#include "sim/observe/functions.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

#include "sim/arm/arm_image.h"

namespace sim {

namespace {

// A C++ function's name as its source says it, without its parameters: "SysCtlClockSet", not
// "_Z14SysCtlClockSetm" (a trace's column and a profile's frame stay one word). Overloads
// share a name.
std::string readable(const std::string &symbol)
{
    if (symbol.rfind("_Z", 0) != 0) {
        return symbol; // a C name: the demangler would read "f" as the type float
    }
    int status = 0;
    char *demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) {
        std::free(demangled);
        return symbol;
    }
    std::string name = demangled;
    std::free(demangled);
    int depth = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') {
            ++depth;
        } else if (name[i] == '>') {
            --depth;
        } else if (name[i] == '(' && depth == 0 && i != 0) {
            name.resize(i);
            break;
        }
    }
    for (char &c : name) {
        if (c == ' ' || c == ';') {
            c = '_'; // a profile's frames are separated by ';', its count by a space
        }
    }
    return name;
}

} // namespace

FunctionNames::FunctionNames(const ArmImage &image)
{
    for (const ArmElf *elf : {&image.firmware, &image.rom}) {
        for (const auto &[name, symbol] : elf->symbols) {
            if (symbol.function && symbol.size != 0) {
                uint32_t start = symbol.address & ~1u; // a Thumb function's symbol has bit 0 set
                functions_.push_back(Function{start, start + symbol.size, readable(name)});
            }
        }
    }
    std::sort(functions_.begin(), functions_.end(), [](const Function &a, const Function &b) {
        return a.start != b.start ? a.start < b.start : a.name < b.name;
    });
    // Aliases of one function (two names at one address) keep the first name; a function
    // overlapping the one before it is cut where that one ends, so that lookups stay exact.
    std::vector<Function> kept;
    for (Function &f : functions_) {
        if (!kept.empty() && f.start < kept.back().end) {
            if (f.end <= kept.back().end) {
                continue;
            }
            f.start = kept.back().end;
        }
        kept.push_back(std::move(f));
    }
    functions_ = std::move(kept);
}

uint32_t FunctionNames::index_at(uint32_t address) const
{
    auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                  [](uint32_t a, const Function &f) { return a < f.start; });
    if (after == functions_.begin()) {
        return kNone;
    }
    const Function &f = *(after - 1);
    return address < f.end ? static_cast<uint32_t>(after - 1 - functions_.begin()) : kNone;
}

const std::string &FunctionNames::name_at(uint32_t address) const
{
    static const std::string none;
    uint32_t index = index_at(address);
    return index == kNone ? none : functions_[index].name;
}

} // namespace sim
