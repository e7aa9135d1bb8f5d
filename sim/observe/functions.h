// The board image's functions by address, from the ELF symbols of the firmware and the ROM:
// what a trace names a program counter by and a profile's stacks are made of.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ArmImage;

class FunctionNames {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    FunctionNames() = default;
    explicit FunctionNames(const ArmImage &image);

    // The index of the function holding `address`, kNone outside every function.
    uint32_t index_at(uint32_t address) const;
    // Its name and first instruction's address.
    const std::string &name(uint32_t index) const { return functions_[index].name; }
    uint32_t start(uint32_t index) const { return functions_[index].start; }
    // The name of the function holding `address`, empty outside every function.
    const std::string &name_at(uint32_t address) const;
    size_t size() const { return functions_.size(); }

private:
    struct Function {
        uint32_t start;
        uint32_t end;
        std::string name;
    };
    std::vector<Function> functions_; // by start, not overlapping
};

} // namespace sim
