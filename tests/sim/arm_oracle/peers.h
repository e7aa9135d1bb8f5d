// The two machines an image of the comparison runs on, each to the image's `done` and each under
// a time limit: camsim's Arm processor (in a child process of its own, so that a crash or an
// endless loop inside the emulator is a result and not the end of the test), and QEMU's
// mps2-an385 (a Cortex-M3), driven through its GDB stub on a pipe, so that no port is needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// What a run left: whether it reached `done`, why not, and the bytes of the region read.
struct Outcome {
    bool finished = false;
    std::string note; // the halt's reason on camsim, or what went wrong
    std::vector<uint8_t> memory;
};

struct Region {
    uint32_t address;
    uint32_t size;
};

// Runs `elf` on camsim's Arm processor (with `rom` as the ROM image) for at most `simulated_ms`
// of simulated time and `host_seconds` of real time; finished when it halted with the reason
// "done".
Outcome run_on_camsim(const std::string &elf, const std::string &rom, Region region, unsigned simulated_ms,
                      unsigned host_seconds);

// Runs `elf` on `qemu` (qemu-system-arm) -M mps2-an385 to a breakpoint at `done`, for at most
// `host_seconds` of real time.
Outcome run_on_qemu(const std::string &qemu, const std::string &elf, uint32_t done, Region region,
                    unsigned host_seconds);

} // namespace oracle
