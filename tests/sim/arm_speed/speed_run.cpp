// Runs a speed image (compute.elf, stores.elf) on camsim's Arm processor to its end, as the
// bench times it against QEMU: `arm_speed_run IMAGE ROM`. Prints what it executed and its
// result word, so that a run that ended early shows.
#include <cstdio>
#include <string>

#include "sim/arm/arm_image.h"
#include "sim/board/board.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: arm_speed_run IMAGE ROM\n");
        return 2;
    }
    sim::ArmImage image;
    std::string error;
    if (!sim::ArmImage::load(argv[1], argv[2], image, error)) {
        std::fprintf(stderr, "arm_speed_run: %s\n", error.c_str());
        return 2;
    }
    sim::Board board(sim::BoardConfig{}, image);
    board.start(nullptr);
    // At most ten minutes of simulated time (the core runs at its reset clock, 16 MHz, as these
    // images never set the PLL): the images take about a minute.
    for (int step = 0; step < 6000 && !board.halted(); ++step) {
        board.run_ms(100);
    }
    uint32_t result = 0;
    board.read_memory(0x20000000, &result, 4);
    std::printf("%s: %llu instructions, %llu cycles, result 0x%08X\n", board.halt_reason().c_str(),
                static_cast<unsigned long long>(board.stats().instructions),
                static_cast<unsigned long long>(board.stats().cycles), result);
    return board.halt_reason() == "done" ? 0 : 1;
}
