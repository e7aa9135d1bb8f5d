// Which processor a whole-firmware test runs on. The same test body runs on both: ctest registers
// each scenario test twice, once plain (label pc) and once with CAMERA_ARM_DIR naming the board
// build (label arm), where the board image itself runs on the Arm processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace test_support {

// True when this run is on the Arm processor.
bool OnArm();
// "pc" or "arm", for messages.
const char *ProcessorName();
// A board with this run's processor fitted (on the Arm processor, build/arm's camera.elf and
// rom.elf, read once; a missing or bad image fails the test loudly).
std::unique_ptr<sim::Board> MakeBoard(const sim::BoardConfig &config = {});
// The same with the clock starting at `start`: a board built again for a power cycle.
std::unique_ptr<sim::Board> MakeBoard(const sim::BoardConfig &config, sim::Time start);
// How far past the end of a span (Board::run_for, camsim's run to a time) this run's processor
// may leave the board's time: none on the PC; on the Arm processor the rest of the block of
// instructions under way, which it charges as the block starts and does not stop inside: a few
// cycles, bounded here by 100 (2 us).
sim::Time SpanOverrun();
// camsim's options that pick this run's processor: none on the PC, --elf FILE on the Arm one.
std::string CamsimProcessorOptions();

// A pointer field of a firmware record: on the PC the pointer itself (as a number), on the Arm
// processor the 4-byte word at `arm_offset` in the record at `symbol`, as the board lays the
// record out (4-byte pointers).
uint64_t FirmwarePointer(const sim::Board &board, const char *symbol, uint32_t arm_offset, const void *pc_pointer);
// The text a firmware record's `const char *` field points to, the same way.
std::string FirmwareText(const sim::Board &board, const char *symbol, uint32_t arm_offset, const char *pc_text);
// Where a firmware variable lies, as the firmware's own pointers to it hold it: on the PC
// `pc_address`, on the Arm processor the symbol's address.
uint64_t FirmwareAddress(const sim::Board &board, const char *symbol, const void *pc_address);
// A pointer to a firmware function, as the firmware holds it: on the PC `pc_function`, on the Arm
// processor the address of the one function of that name (without its parameters), with the
// Thumb bit set.
uint64_t FirmwareFunction(const sim::Board &board, const char *name, void (*pc_function)());
template <typename F> uint64_t FirmwareFunction(const sim::Board &board, const char *name, F *pc_function)
{
    return FirmwareFunction(board, name, reinterpret_cast<void (*)()>(pc_function));
}
// The record a firmware pointer (as FirmwarePointer gives it) points to, for records without
// pointers of their own, which both builds lay out alike. A null pointer, or one the board
// image's memory does not hold, fails the test loudly.
void ReadFirmwareRecord(const sim::Board &board, uint64_t pointer, void *out, size_t size);
template <typename T> T FirmwareRecord(const sim::Board &board, uint64_t pointer)
{
    T record{};
    ReadFirmwareRecord(board, pointer, &record, sizeof record);
    return record;
}

} // namespace test_support

// Skips a test that calls firmware functions or reads its variables by hand, which only the
// PC processor can do.
#define PC_PROCESSOR_ONLY()                                                     \
    do {                                                                        \
        if (::test_support::OnArm()) {                                          \
            GTEST_SKIP() << "calls into the PC build of the firmware directly"; \
        }                                                                       \
    } while (0)

// Skips, on the Arm run, a case of a scenario test that runs no firmware at all: there it would
// only repeat the PC run.
#define RUNS_NO_FIRMWARE()                                            \
    do {                                                              \
        if (::test_support::OnArm()) {                                \
            GTEST_SKIP() << "runs no firmware: the PC run covers it"; \
        }                                                             \
    } while (0)

// A firmware variable, on either processor (sim::Board::variable).
#define FIRMWARE_VARIABLE(board, name) ((board).variable(#name, name))
