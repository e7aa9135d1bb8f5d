// Which processor a whole-firmware test runs on. The same test body runs on both: ctest registers
// each scenario test twice, once plain (label pc) and once with CAMERA_ARM_DIR naming the board
// build (label arm), where the board image itself runs on the Arm processor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"

namespace test_support {

// True when this run is on the Arm processor.
bool OnArm();
// "pc" or "arm", for messages.
const char *ProcessorName();
// A board with this run's processor fitted (on the Arm processor, build/arm's camera.elf and
// rom.elf, read once; a missing or bad image fails the test loudly).
std::unique_ptr<sim::Board> MakeBoard(const sim::BoardConfig &config = {});
// camsim's options that pick this run's processor: none on the PC, --elf FILE on the Arm one.
std::string CamsimProcessorOptions();

// A pointer field of a firmware record: on the PC the pointer itself (as a number), on the Arm
// processor the 4-byte word at `arm_offset` in the record at `symbol`, as the board lays the
// record out (4-byte pointers).
uint64_t FirmwarePointer(const sim::Board &board, const char *symbol, uint32_t arm_offset, const void *pc_pointer);
// The text a firmware record's `const char *` field points to, the same way.
std::string FirmwareText(const sim::Board &board, const char *symbol, uint32_t arm_offset, const char *pc_text);

} // namespace test_support

// Skips a test that calls firmware functions or reads its variables by hand, which only the
// PC processor can do.
#define PC_PROCESSOR_ONLY()                                                                        \
    do {                                                                                           \
        if (::test_support::OnArm()) {                                                             \
            GTEST_SKIP() << "calls into the PC build of the firmware directly";                    \
        }                                                                                          \
    } while (0)

// A firmware variable, on either processor (sim::Board::variable).
#define FIRMWARE_VARIABLE(board, name) ((board).variable(#name, name))
