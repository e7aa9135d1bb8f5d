#include "tools/camsim/run.h"

#include <algorithm>
#include <cstdio>

#include "sim/fpga.h"
#include "sim/lcd_panel.h"
#include "sim/sdcard/sd_card_slot.h"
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
    switch (status.video) {
    case Status::Video::none: text += ", no video"; break;
    case Status::Video::off: text += ", video off"; break;
    case Status::Video::live: text += ", live"; break;
    case Status::Video::frozen: text += ", frozen"; break;
    }
    text += status.card.empty() ? ", no card" : ", card " + status.card;
    if (status.model_errors != 0) {
        text += ", " + std::to_string(status.model_errors) + (status.model_errors == 1 ? " model error" : " model errors");
    }
    return text;
}

void CardWaitReport::at(sim::Time now)
{
    if (now < next_ || now >= give_up_) {
        return; // at the end the caller says how the wait ended
    }
    while (next_ <= now) {
        next_ += kEvery;
    }
    std::printf("camsim: the firmware is still writing the SD card at %llu ms; waiting until %llu ms at most\n",
                static_cast<unsigned long long>(now / sim::kMillisecond),
                static_cast<unsigned long long>(give_up_ / sim::kMillisecond));
    std::fflush(stdout);
}

Run::Run(sim::Board &board, const Script &script, std::string card)
    : board_(board), runner_(script), target_{board, {}}, card_(std::move(card))
{
    target_.screenshot = [this](const std::string &file) { return screenshot(file); };
    target_.status = [this] { return describe(status()); };
    if (auto *slot = &board_.sd_slot()) {
        sd_card_ = slot->card();
    }
    if (sd_card_ != nullptr) {
        blocks_written_ = sd_card_->blocks_written();
    }
}

void Run::note_card()
{
    if (sd_card_ != nullptr && sd_card_->blocks_written() != blocks_written_) {
        blocks_written_ = sd_card_->blocks_written();
        card_written_ = true;
        card_written_at_ = board_.now();
    }
}

bool Run::advance_to(sim::Time end, std::string &error)
{
    while (board_.now() < end && !target_.quit) {
        sim::Time step_end = std::min(end, board_.now() + kCardStep);
        if (!run_until(runner_, step_end, target_, error)) {
            note_card();
            return false;
        }
        note_card();
    }
    return true;
}

void Run::run_on(sim::Time span)
{
    sim::Time end = board_.now() + span;
    while (board_.now() < end) {
        board_.run_for(std::min(end - board_.now(), kCardStep));
        note_card();
    }
}

Status Run::status() const
{
    Status status;
    status.halted = board_.halted();
    status.halt_reason = board_.halt_reason();
    if (const sim::Fpga *fpga = board_.fpga()) {
        if (fpga->ctrl() & sim::Fpga::kCapture) {
            status.video = Status::Video::live;
        } else if (fpga->ctrl() & sim::Fpga::kDisplay) {
            status.video = Status::Video::frozen;
        } else {
            status.video = Status::Video::off;
        }
    }
    status.card = card_;
    status.now = board_.now();
    status.model_errors = board_.errors().messages().size();
    return status;
}

sim::Image Run::picture() const
{
    sim::Image screen(sim::LcdPanel::kWidth, sim::LcdPanel::kHeight);
    if (board_.fpga() != nullptr && board_.fpga()->panel() != nullptr) {
        board_.fpga()->panel()->render(screen);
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

bool Run::writing_card() const { return card_written_ && board_.now() - card_written_at_ < kCardQuiet; }

bool Run::finish_card_writes(sim::Time limit, const std::function<bool()> &between)
{
    sim::Time give_up = board_.now() + limit;
    CardWaitReport report(board_.now(), limit);
    while (writing_card()) {
        if (board_.now() >= give_up) {
            return false;
        }
        run_on(kCardStep);
        report.at(board_.now());
        if (between && !between()) {
            return !writing_card();
        }
    }
    return true;
}

} // namespace camsim
