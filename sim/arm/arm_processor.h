// The Arm processor: the board image itself (camera.elf with our rom.elf at 0x01000000)
// executed instruction by instruction on an emulated Thumb-2 core (Unicorn), on the same machine
// and models as the PC processor.
//
// The core is emulated; everything around it is ours: the memory map (flash read-only, SRAM,
// the bit-band aliases, the peripherals, the external bus windows and the system control space
// on the machine's models), exception entry and return by the architecture's rules (the 8-word
// frame, EXC_RETURN, priorities, PRIMASK, the exclusive monitor cleared on entry and return),
// WFI, the faults the Cortex-M3 would take, and time: simulated time advances by the cycles of
// the instructions executed, under the cycle model of sim/arm/cycle_model.h (sim/README.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/arm/arm_image.h"
#include "sim/processor.h"

namespace sim {

class Machine;

class ArmProcessor final : public Processor {
public:
    ArmProcessor(Machine &machine, const ArmImage &image);
    ~ArmProcessor() override;
    ArmProcessor(const ArmProcessor &) = delete;
    ArmProcessor &operator=(const ArmProcessor &) = delete;

    const char *kind() const override { return "arm"; }
    // Power-on: flash and ROM hold the images, SRAM is cleared and the stack painted, SP and
    // PC come from the vector table's first two words.
    void reset() override;
    void run_until(Time end) override;

    bool interrupts_masked() const override;
    std::vector<std::pair<std::string, uint32_t>> registers() const override;
    // Bytes from the top of the stack section down to the deepest word ever written.
    std::optional<uint32_t> stack_high_water() const override;
    uint32_t stack_size() const { return stack_size_; }

    const ArmImage &image() const { return image_; }
    // The firmware's memory as the processor sees it (flash, ROM, SRAM); false outside them.
    bool read_memory(uint32_t address, void *out, size_t size) const;
    bool write_memory(uint32_t address, const void *in, size_t size);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    ArmImage image_;
    uint32_t stack_size_ = 0;
};

} // namespace sim
