// A camsim run: the board with the firmware started on it, the script carried out at its
// times, what the run looks like from outside (the window's title, the script's status
// command) and the guard that keeps the end of a run from cutting a card write short. The
// headless loop and the window both drive one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/core/image.h"
#include "tools/camsim/files.h"
#include "tools/camsim/recording.h"
#include "tools/camsim/script.h"

namespace sim {
class SdCard;
}

namespace camsim {

// What a user needs to know about a run. Video comes from the FPGA's own bits, not from
// anything the firmware keeps: live while capture is on, frozen while the display shows video
// with capture off, off while neither (start-up), none without the FPGA board.
struct Status {
    enum class Video { none, off, live, frozen };

    bool halted = false;
    std::string halt_reason;
    Video video = Video::none;
    std::string card; // the card image in use; empty for an empty slot
    sim::Time now = 0;
    size_t model_errors = 0;
    // A debugger's hold, in words ("stopped in GDB"); empty while the firmware runs free.
    std::string debugger;
};

// "running, live, card FILE", "halted (why), no video, no card, 2 model errors".
std::string describe(const Status &status);

// What a wait for the firmware to finish writing the card says on the console while it lasts:
// a line each kEvery of simulated time, so that a long save (a volume with many FAT copies
// takes far longer than the usual second) is not mistaken for a hang.
class CardWaitReport {
public:
    static constexpr sim::Time kEvery = 5 * sim::kSecond;

    // A wait from `now` for at most `limit`.
    CardWaitReport(sim::Time now, sim::Time limit) : give_up_(now + limit), next_(now + kEvery) {}
    // Prints "camsim: the firmware is still writing the SD card at 7300 ms; waiting until 62300
    // ms at most" when another kEvery has passed by `now`.
    void at(sim::Time now);

private:
    sim::Time give_up_;
    sim::Time next_;
};

class Run {
public:
    // How long the card must have been left alone before a run may end without cutting a
    // write short: the gaps within a save (between blocks, reading the next line of the
    // picture, allocating clusters) are far shorter.
    static constexpr sim::Time kCardQuiet = 250 * sim::kMillisecond;

    // Builds a board starting at the given time and starts its firmware: the run's first one,
    // and each after a power cycle.
    using BoardMaker = std::function<std::unique_ptr<sim::Board>(sim::Time start)>;

    // `card` names the card image for the status; empty for an empty slot. A run on a board it
    // is given cannot power-cycle it; one that builds its own can.
    Run(sim::Board &board, const Script &script, std::string card);
    Run(BoardMaker make, const Script &script, std::string card);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // The board as it stands: a power cycle puts a new one in place.
    sim::Board &board() { return *board_; }
    const sim::Board &board() const { return *board_; }
    // Powers the board off and on: a new board from the maker at the present time, the PC
    // build's firmware statics back as at power-up, the card out or refusing blocks as the
    // script left it. An error text, empty on success.
    std::string power_cycle();
    // The card's slot holds its card and it is in: what the window's C key toggles.
    bool card_in() const;
    // Takes the card out or puts it back (the window's C key); false for an empty slot.
    bool set_card_in(bool in);
    // How many power cycles the run has been through.
    unsigned power_cycles() const { return power_cycles_; }
    // The blocks the card has taken in this run, across pulls and power cycles.
    uint64_t card_writes() const { return card_writes_; }

    // Runs to `end`, carrying out the script's commands due on the way; stops at a quit
    // command. False with `error` set when a command fails.
    bool advance_to(sim::Time end, std::string &error);
    // Runs on by `span` without the script: the end of a run, finishing a card write.
    void run_on(sim::Time span);

    // A debugger (camsim --gdb): `hold` is asked before each step and returns true while it
    // holds the processor, which then does not run (advance_to returns at once: simulated time
    // stands still); `state` says so for the status.
    void set_debugger(std::function<bool()> hold, std::function<std::string()> state)
    {
        hold_ = std::move(hold);
        debugger_state_ = std::move(state);
    }

    // The looks inside (tools/camsim/seeing.h): `command` carries out their commands for the
    // script, GDB and the window; `failure`, asked after each step, ends the run when it says
    // why (an output that could not be written).
    void set_seeing(std::function<std::string(const std::vector<std::string> &)> command,
                    std::function<std::string()> failure)
    {
        target_.seeing = std::move(command);
        seeing_failure_ = std::move(failure);
    }
    std::string see(const std::vector<std::string> &words)
    {
        return target_.seeing ? target_.seeing(words) : words.at(0) + ": this run has no --" + words.at(0) + " FILE";
    }

    bool quit_requested() const { return target_.quit; }
    void request_quit() { target_.quit = true; }

    Status status() const;
    // What the panel shows; black without the FPGA board.
    sim::Image picture() const;
    // Writes the panel's picture to `file` as PNG; an error text, empty on success. A file
    // that is one of `inputs` (see guard_inputs) is refused.
    std::string screenshot(const std::string &file) const;
    // The files the run reads, which its screenshots must never write over; they outlive the run.
    void guard_inputs(const InputFiles &inputs) { inputs_ = &inputs; }

    // The recording the run's steps stop for (tools/camsim/recording.h); it outlives the run.
    void set_recording(Recording &recording) { recording_ = &recording; }
    Recording *recording() { return recording_; }
    // Starts recording the panel to `file` from now (for the whole run: --record), or stops
    // the span's recording; an error text.
    std::string start_recording(const std::string &file, bool whole_run = false);
    std::string stop_recording();

    // True while the firmware is writing the card: it wrote a block within kCardQuiet.
    bool writing_card() const;
    // Runs on until the card has been left alone for kCardQuiet, for at most `limit` more,
    // saying on the console how it goes (CardWaitReport); `between`, called after each step,
    // may end the wait by returning false. True when the card was left alone.
    bool finish_card_writes(sim::Time limit, const std::function<bool()> &between = {});

private:
    void attach_card();
    void on_card_write();
    void note_card();
    bool settle(std::string &error);
    bool record(std::string &error);

    std::unique_ptr<sim::Board> owned_;
    sim::Board *board_;
    BoardMaker make_;
    ScriptRunner runner_;
    ScriptTarget target_;
    std::string card_;
    const InputFiles *inputs_ = nullptr;
    Recording *recording_ = nullptr;
    sim::SdCard *sd_card_ = nullptr;
    uint64_t blocks_written_ = 0;
    bool card_written_ = false;
    sim::Time card_written_at_ = 0;
    uint64_t card_writes_ = 0;
    bool in_card_write_ = false;
    bool power_cycle_due_ = false;
    unsigned power_cycles_ = 0;
    std::string write_error_;
    std::function<bool()> hold_;
    std::function<std::string()> seeing_failure_;
    std::function<std::string()> debugger_state_;
};

} // namespace camsim
