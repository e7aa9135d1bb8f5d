#include "tools/camsim/run.h"

#include <algorithm>
#include <cstdio>

#include "sim/parts/fpga.h"
#include "sim/parts/lcd_panel.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "sim/pc/pc_processor.h"
#include "tools/camsim/words.h"
#include "tools/imageio/png_file.h"

namespace camsim {

namespace {

// How finely card writes are noticed: a write is dated to the end of the step it fell in.
constexpr sim::Time kCardStep = 10 * sim::kMillisecond;

} // namespace

std::string describe(const Status &status)
{
    std::string text = status.halted ? "halted (" + status.halt_reason + ")" : "running";
    if (!status.debugger.empty()) {
        text = status.halted ? status.debugger + ", halted (" + status.halt_reason + ")" : status.debugger;
    }
    switch (status.video) {
    case Status::Video::none: text += ", no video"; break;
    case Status::Video::off: text += ", video off"; break;
    case Status::Video::live: text += ", live"; break;
    case Status::Video::frozen: text += ", frozen"; break;
    }
    text += status.card.empty() ? ", no card" : ", card " + status.card;
    if (status.model_errors != 0) {
        text +=
            ", " + std::to_string(status.model_errors) + (status.model_errors == 1 ? " model error" : " model errors");
    }
    return text;
}

void CardWaitReport::at(sim::Time now)
{
    if (now < next_ || now >= give_up_) {
        return; // at the end the caller says how the wait ended
    }
    // Moves on in whole intervals until past now, so a long jump prints one line, not one for each
    // interval missed: with next_ at 7300 ms, a call at 18000 ms leaves it at 22300.
    while (next_ <= now) {
        next_ += kEvery;
    }
    std::printf("camsim: the firmware is still writing the SD card at %llu ms; waiting until %llu ms at most\n",
                static_cast<unsigned long long>(now / sim::kMillisecond),
                static_cast<unsigned long long>(give_up_ / sim::kMillisecond));
    std::fflush(stdout);
}

Run::Run(sim::Board &board, const Script &script, std::string card)
    : board_(&board), runner_(script), target_(board), card_(std::move(card))
{
    target_.screenshot = [this](const std::string &file) { return screenshot(file); };
    target_.status = [this] { return describe(status()); };
    target_.record_start = [this](const std::string &file) { return start_recording(file); };
    target_.record_stop = [this] { return stop_recording(); };
    attach_card();
}

Run::Run(BoardMaker make, const Script &script, std::string card)
    : owned_(make(0)), board_(owned_.get()), make_(std::move(make)), runner_(script), target_(*owned_),
      card_(std::move(card))
{
    target_.screenshot = [this](const std::string &file) { return screenshot(file); };
    target_.status = [this] { return describe(status()); };
    target_.power_cycle = [this] { return power_cycle(); };
    target_.record_start = [this](const std::string &file) { return start_recording(file); };
    target_.record_stop = [this] { return stop_recording(); };
    attach_card();
}

Run::~Run()
{
    // The callback captures this, and a borrowed board can outlive the run, so it is taken off the
    // card here.
    if (sd_card_ != nullptr) {
        sd_card_->on_block_written({});
    }
}

void Run::attach_card()
{
    sd_card_ = board_->sd_slot().card();
    if (sd_card_ == nullptr) {
        return;
    }
    blocks_written_ = sd_card_->blocks_written();
    sd_card_->on_block_written([this] { on_card_write(); });
    for (uint64_t block : target_.refused_writes) {
        sd_card_->faults().refused_writes.push_back(block);
    }
    sd_card_->faults().torn = target_.torn;
    if (target_.card_out) {
        sd_card_->remove();
    }
}

// Called from inside the card, in the middle of the firmware's access: the commands it runs
// change models only, and a power cycle is left for the end of the step (Run::settle).
void Run::on_card_write()
{
    ++card_writes_;
    // Blocks are still counted after a trigger has failed, but no further trigger runs: the first
    // error is kept for settle to report.
    if (!write_error_.empty()) {
        return;
    }
    in_card_write_ = true;
    runner_.run_writes_due(card_writes_, target_, write_error_);
    in_card_write_ = false;
}

std::string Run::power_cycle()
{
    if (!make_) {
        return "power-cycle: this run cannot build its board again";
    }
    if (in_card_write_) {
        // The board cannot be taken down under the firmware's feet: the card loses its power
        // now, so that nothing after this block reaches it, and the rest follows.
        if (sd_card_ != nullptr) {
            sd_card_->remove();
        }
        power_cycle_due_ = true;
        return {};
    }
    power_cycle_due_ = false;
    sim::Time now = board_->now();
    bool pc = board_->pc() != nullptr;
    if (sd_card_ != nullptr) {
        sd_card_->on_block_written({});
        sd_card_->remove(); // its power goes with the board's, in the middle of a block perhaps
        sd_card_ = nullptr;
    }
    std::vector<std::string> errors = board_->errors().messages();
    board_ = nullptr;
    owned_.reset(); // first: the PC processor is the platform's one core while it lives
    if (pc) {
        sim::PcProcessor::restore_firmware_statics();
    }
    owned_ = make_(now);
    board_ = owned_.get();
    // What the models found before the power went stays in the run's account.
    for (const std::string &message : errors) {
        board_->errors().add("before the power cycle at " + std::to_string(now / sim::kMillisecond) +
                             " ms: " + message);
    }
    target_.set_board(*board_);
    attach_card();
    ++power_cycles_;
    return {};
}

bool Run::card_in() const { return sd_card_ != nullptr && sd_card_->present(); }

bool Run::set_card_in(bool in)
{
    if (sd_card_ == nullptr) {
        return false;
    }
    target_.card_out = !in;
    if (in && !sd_card_->present()) {
        sd_card_->insert();
    } else if (!in && sd_card_->present()) {
        sd_card_->remove();
    }
    return true;
}

void Run::note_card()
{
    if (sd_card_ != nullptr && sd_card_->blocks_written() != blocks_written_) {
        blocks_written_ = sd_card_->blocks_written();
        card_written_ = true;
        card_written_at_ = board_->now();
    }
}

// After a step: what a write trigger left to do.
bool Run::settle(std::string &error)
{
    // The write is noted first, because a power cycle makes attach_card reset blocks_written_ to
    // the new card's count. The result of power_cycle can be dropped: the due flag is set only
    // when there is a maker, and a missing maker is its one error.
    note_card();
    if (power_cycle_due_) {
        power_cycle();
    }
    if (!write_error_.empty()) {
        error = write_error_;
        return false;
    }
    return true;
}

bool Run::advance_to(sim::Time end, std::string &error)
{
    while (board_->now() < end && !target_.quit) {
        if (hold_ && hold_()) {
            return true;
        }
        // A frame due now is taken before the board goes on, after the commands of this
        // moment: a recording stopped at T has no frame at T, nor has one of a run ending at T.
        if (!record(error)) {
            return false;
        }
        sim::Time step_end = std::min(end, board_->now() + kCardStep);
        if (recording_ != nullptr) {
            step_end = std::min(step_end, recording_->due());
        }
        if (!run_until(runner_, step_end, target_, error)) {
            note_card();
            return false;
        }
        if (!settle(error)) {
            return false;
        }
        if (seeing_failure_) {
            if (error = seeing_failure_(); !error.empty()) {
                return false;
            }
        }
    }
    return true;
}

// Before a step: the frames of the recording that have fallen due.
bool Run::record(std::string &error)
{
    while (recording_ != nullptr && board_->now() >= recording_->due()) {
        error = recording_->take(board_->now(), picture());
        if (!error.empty()) {
            return false;
        }
    }
    return true;
}

std::string Run::start_recording(const std::string &file, bool whole_run)
{
    if (recording_ == nullptr) {
        return "record: this run has no recorder";
    }
    if (inputs_ != nullptr && !inputs_->refusal(file).empty()) {
        return "record start: " + inputs_->refusal(file);
    }
    return recording_->start(file, board_->now(), picture(), whole_run);
}

std::string Run::stop_recording()
{
    if (recording_ == nullptr || !recording_->active()) {
        return "record stop: nothing is being recorded";
    }
    return recording_->stop();
}

void Run::run_on(sim::Time span)
{
    sim::Time end = board_->now() + span;
    while (board_->now() < end) {
        std::string ignored;
        record(ignored); // a recording that fails keeps its reason for the end of the run
        sim::Time step = std::min(end - board_->now(), kCardStep);
        if (recording_ != nullptr && recording_->due() > board_->now()) {
            step = std::min(step, recording_->due() - board_->now());
        }
        board_->run_for(step);
        settle(ignored);
    }
}

Status Run::status() const
{
    Status status;
    status.halted = board_->halted();
    status.halt_reason = board_->halt_reason();
    if (const sim::Fpga *fpga = board_->fpga()) {
        // Capture is tested first: with both bits set the picture is live, and frozen needs
        // display without capture.
        if (fpga->ctrl() & sim::Fpga::kCapture) {
            status.video = Status::Video::live;
        } else if (fpga->ctrl() & sim::Fpga::kDisplay) {
            status.video = Status::Video::frozen;
        } else {
            status.video = Status::Video::off;
        }
    }
    status.card = sd_card_ != nullptr && !sd_card_->present() ? std::string() : card_;
    status.now = board_->now();
    status.model_errors = board_->errors().messages().size();
    if (debugger_state_) {
        status.debugger = debugger_state_();
    }
    return status;
}

sim::Image Run::picture() const
{
    sim::Image screen(sim::LcdPanel::kWidth, sim::LcdPanel::kHeight);
    if (board_->fpga() != nullptr && board_->fpga()->panel() != nullptr) {
        board_->fpga()->panel()->render(screen);
    }
    return screen;
}

std::string Run::screenshot(const std::string &file) const
{
    std::string bytes, failure;
    if (!imageio::encode_png(picture(), bytes, failure)) {
        return "cannot make the picture for " + quoted_file(file) + ": " + failure;
    }
    return write_output(file, bytes, inputs_ != nullptr ? *inputs_ : InputFiles());
}

// With the last write dated 1000 ms, this is true up to but not including 1250 ms.
bool Run::writing_card() const { return card_written_ && board_->now() - card_written_at_ < kCardQuiet; }

bool Run::finish_card_writes(sim::Time limit, const std::function<bool()> &between)
{
    sim::Time give_up = board_->now() + limit;
    CardWaitReport report(board_->now(), limit);
    while (writing_card()) {
        // Tested only between steps, so a limit that is not a multiple of 10 ms is passed by part
        // of a step: 15 ms gives up at 20.
        if (board_->now() >= give_up) {
            return false;
        }
        run_on(kCardStep);
        report.at(board_->now());
        if (between && !between()) {
            return !writing_card();
        }
    }
    return true;
}

} // namespace camsim
