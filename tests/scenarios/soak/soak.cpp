// soak: the viewer used for hours by a careless, unlucky person, and judged at the end.
//
// A soak is a series of sessions of simulated time (200 s by default), each from power-up with a
// freshly formatted card in the slot, FAT12, FAT16 and FAT32 in turn. A session's script is made
// from the seed and the session's number alone: taps on every button, presses and drags anywhere,
// every slider dragged, saves, the card pulled and put back, the power cut at random times and
// at random block writes of a save (camsim's `at write N`). It is carried out by camsim's own run
// (tools/camsim/run.h) on the processor of this run (the PC build, or the board image on the Arm
// processor when CAMERA_ARM_DIR names the board build, tests/support/processor.h), watched every
// 10 ms of simulated time, and then judged:
//
//   - the firmware never halted; no model error;
//   - every message box went in time: a message with a timeout is gone when its ticks have run
//     out (and its box off the panel's graphics once the main loop can paint it), "Writing
//     image..." is replaced within kLongestSave;
//   - every save was of a frozen picture. Each picture frozen is kept (the capture buffer once
//     capture has stopped and frames have landed since the last look), and every complete file
//     on the card is the 24-bit BMP of one of them, in the order they were frozen (several
//     saves of one freeze write the same picture); a file shorter than that is the start of
//     one, and only on a card a fault touched; there are at least as many complete files as
//     saves that said "Bitmap saved";
//   - fsck.fat -n finds nothing on a card no fault touched, and on one a fault touched nothing
//     beyond the traces of files cut short (tests/support/cut_short_fsck.h);
//   - each judge saw something to judge: a card that was written had a save seen, saves seen had
//     a frozen picture and a message, fsck.fat's output ends in its summary, and a soak whose
//     scripts freeze and save saw at least one save.
//
// Sessions are independent, so that a long soak runs them side by side (scripts/soak.sh): the
// same seed gives the same sessions whichever process runs them. --scripts DIR writes each
// session's script, which camsim replays (`camsim --headless --script FILE`, on a fresh card of
// the session's kind; the card is in the report).
//
//     soak [--seconds N | --minutes N | --hours N] [--seed S] [--session-seconds N]
//          [--first-session K] [--sessions M] [--scripts DIR]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/screens.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/parts/fpga.h"
#include "sim/parts/sdcard/block_store.h"
#include "sim/pc/pc_processor.h"
#include "tests/support/cut_short_fsck.h"
#include "tests/support/fat_image.h"
#include "tests/support/processor.h"
#include "tests/support/viewer/bmp.h"
#include "tools/camsim/run.h"
#include "tools/camsim/script.h"

namespace {

using test_support::FatImage;

// ---- what the soak does ----

constexpr uint64_t kDefaultSessionMs = 200000;
// The end of a session is left to the firmware: no touch, no fault.
constexpr uint64_t kQuietTailMs = 10000;
// How often the run is looked at.
constexpr sim::Time kWatchStep = 10 * sim::kMillisecond;
// A save, from "Writing image..." to its report, even with the card pulled under it (the
// driver's time-outs) or a block refused: far longer than any. camsim waits 60 s for one to end
// when asked to quit.
constexpr sim::Time kLongestSave = 30 * sim::kSecond;
// A box's paint, once the main loop can deliver it, reaches the panel within this.
constexpr sim::Time kPaintSlack = 300 * sim::kMillisecond;

struct VolumeKind {
    const char *name;
    int fat_bits;
    uint32_t size_kib;
    const char *mkfs_options;
};
// Each holds more pictures than a session saves (some 35, 35 and 17).
const VolumeKind kVolumes[] = {
    {"FAT12", 12, 16384, "-s 16"},
    {"FAT16", 16, 32768, ""},
    {"FAT32", 32, test_support::kFat32Kib, "-s 1"},
};

const char *const kMessages[] = {"Bitmap saved",           "Error writing data!\n", "Error closing file!",
                                 "Can't create new file!", "Error creating file!",  "Error writing file!",
                                 "Error writing header!",  "Writing image...",      "No SDCard found"};

// ---- the script ----

// splitmix64: the same numbers on every machine, unlike the standard distributions.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // lo to hi, both included.
    int64_t in(int64_t lo, int64_t hi)
    {
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    bool percent(unsigned p) { return next() % 100 < p; }

private:
    uint64_t state_;
};

uint64_t SessionSeed(uint64_t seed, uint64_t session)
{
    Random mix(seed);
    uint64_t a = mix.next();
    Random again(a ^ (session * 0xD1B54A32D192ED03ull));
    return again.next();
}

struct Control {
    int32_t x, y;
    unsigned weight;
};
// The centres of every button of both screens and of Menu, the most used ones weighted up (a
// save needs Freeze, then Save where Controls was). Where one is not shown a tap there lands on
// whatever is.
const Control kControls[] = {
    {260, 75, 2},  // Scale / Zoom
    {260, 115, 5}, // Freeze / Unfreeze
    {260, 155, 8}, // Controls / Save
    {260, 195, 2}, // Hide
    {245, 105, 2}, // Flip
    {245, 130, 2}, // Mirror
    {245, 155, 2}, // Main
    {245, 180, 1}, // Hide on the picture controls
    {295, 230, 4}, // Menu
};
const int32_t kSliderRows[] = {105, 130, 155}; // brightness, saturation, contrast

class ScriptWriter {
public:
    // Timed lines, put in order of time at the end (a recovery is planned ahead of what follows).
    void at(uint64_t ms, const std::string &command) { timed_.push_back({ms, timed_.size(), command}); }
    void at_write(uint64_t n, const std::string &command)
    {
        writes_.push_back("at write " + std::to_string(n) + " " + command);
    }
    std::string text()
    {
        std::stable_sort(timed_.begin(), timed_.end(), [](const Line &a, const Line &b) { return a.ms < b.ms; });
        std::string out;
        for (const Line &l : timed_) {
            out += "at " + std::to_string(l.ms) + " " + l.command + "\n";
        }
        for (const std::string &w : writes_) {
            out += w + "\n";
        }
        return out;
    }

private:
    struct Line {
        uint64_t ms;
        size_t order;
        std::string command;
    };
    std::vector<Line> timed_;
    std::vector<std::string> writes_;
};

std::string Point(int64_t x, int64_t y)
{
    return std::to_string(std::clamp<int64_t>(x, 0, 319)) + " " + std::to_string(std::clamp<int64_t>(y, 0, 239));
}

// One session's script, and how many times it freezes and saves as a person does (other taps
// may undo a freeze, so not each of them saves; a soak in which none does has a watcher that
// sees nothing, and fails). The finger is always lifted within the action that put it down, so that the faults,
// which come between actions or from write triggers, find it up or lift it with the board.
struct SessionScript {
    std::string text;
    unsigned saves_asked = 0;
};

SessionScript MakeScript(uint64_t seed, uint64_t session, uint64_t session_ms)
{
    SessionScript made;
    Random r(SessionSeed(seed, session));
    ScriptWriter w;
    unsigned total_weight = 0;
    for (const Control &c : kControls) {
        total_weight += c.weight;
    }
    uint64_t next_write = 0; // the last write trigger's count
    uint64_t t = static_cast<uint64_t>(r.in(0, 1500));
    const uint64_t end = session_ms - kQuietTailMs;
    while (t < end) {
        int64_t what = r.in(0, 99);
        if (what < 40) { // a tap on a control
            int64_t pick = r.in(0, total_weight - 1);
            const Control *c = kControls;
            for (; pick >= static_cast<int64_t>(c->weight); ++c) {
                pick -= c->weight;
            }
            w.at(t, "press " + Point(c->x + r.in(-4, 4), c->y + r.in(-4, 4)));
            t += r.in(40, 250);
            w.at(t, "release");
        } else if (what < 48) { // a press anywhere, short or long
            w.at(t, "press " + Point(r.in(0, 319), r.in(0, 239)));
            t += r.in(20, 2500);
            w.at(t, "release");
        } else if (what < 62) { // a drag anywhere, off the edges too
            int64_t x = r.in(0, 319), y = r.in(0, 239);
            w.at(t, "press " + Point(x, y));
            for (int64_t moves = r.in(2, 30); moves > 0; --moves) {
                x = std::clamp<int64_t>(x + r.in(-40, 40), 0, 319);
                y = std::clamp<int64_t>(y + r.in(-40, 40), 0, 239);
                t += r.in(10, 60);
                w.at(t, "move " + Point(x, y));
            }
            t += r.in(10, 200);
            w.at(t, "release");
        } else if (what < 76) { // a slider dragged along its track, past its ends at times
            int64_t y = kSliderRows[r.in(0, 2)] + r.in(-6, 6);
            int64_t x = r.in(40, 219);
            w.at(t, "press " + Point(x, y));
            for (int64_t moves = r.in(1, 15); moves > 0; --moves) {
                x = std::clamp<int64_t>(x + r.in(-60, 60), 20, 239);
                t += r.in(15, 80);
                w.at(t, "move " + Point(x, y + r.in(-2, 2)));
            }
            t += r.in(10, 150);
            w.at(t, "release");
        } else if (what < 84) { // a pause, long enough for a save to end and its message to go
            t += r.in(1000, 9000);
        } else if (what < 96) { // freeze and save, as a person does it
            made.saves_asked++;
            w.at(t, "press " + Point(260 + r.in(-4, 4), 115 + r.in(-4, 4)));
            t += r.in(50, 200);
            w.at(t, "release");
            t += r.in(200, 1500);
            w.at(t, "press " + Point(260 + r.in(-4, 4), 155 + r.in(-4, 4)));
            t += r.in(50, 200);
            w.at(t, "release");
        } else if (what < 98) { // the power cut, or the card pulled, at a time
            // A card put back is followed by a reset at once: without one the driver never
            // wakes it (docs/camsim.md), and the card model reports the commands it is then sent as the
            // faults of protocol they are (tests/scenarios/card_sweeps keeps that case).
            if (r.percent(50)) {
                w.at(t, "power-cycle");
            } else {
                w.at(t, "card remove");
                t += r.in(200, 15000);
                w.at(t, "card insert");
                w.at(t, "power-cycle");
            }
        } else { // the same at a block write, most likely in the middle of a save
            next_write += static_cast<uint64_t>(r.in(300, 9000));
            if (r.percent(50)) {
                w.at_write(next_write, "power-cycle");
            } else {
                w.at_write(next_write, "card remove");
                // Put back and restarted a while later, whenever the trigger has come.
                uint64_t back = t + static_cast<uint64_t>(r.in(5000, 40000));
                w.at(back, "card insert");
                w.at(back, "power-cycle");
            }
        }
        t += r.in(30, 1200);
    }
    made.text = w.text();
    return made;
}

// ---- watching the run ----

// Where the board lays out the message box's text: after its widget (32 bytes) and four words.
constexpr uint32_t kCanvasTextOnBoard = 32 + 5 * 4;

struct Save {
    std::string outcome; // the report it ended with; "the power cut" or "" (still going)
};

// A picture frozen: the capture buffer once capture had stopped, 640 x 480 RGB565, and when.
struct Frozen {
    sim::Time at = 0;
    std::vector<uint16_t> frame;
};

std::string Ms(sim::Time t) { return std::to_string(t / sim::kMillisecond) + " ms"; }

std::string Printable(const std::string &text)
{
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return "\"" + out + "\"";
}

class Watcher {
public:
    std::vector<std::string> failures;
    // The saves as seen every kWatchStep: one that begins as soon as the one before it ends (a
    // Save press waiting in the queue) is seen as part of it.
    std::vector<Save> saves;
    // Every picture frozen, in order: whatever the saves of one are, they write it.
    std::vector<Frozen> frozen;
    // The messages the box was seen to show: the judge of their timeouts saw this many.
    unsigned messages_seen = 0;
    bool card_was_out = false;

    void fail(const std::string &what)
    {
        if (failures.size() < 20) {
            failures.push_back(what);
        }
    }

    void look(camsim::Run &run)
    {
        sim::Board &board = run.board();
        const sim::Time now = board.now();
        if (run.power_cycles() != power_cycles_) {
            // A new board: what the old one was doing went with the power.
            power_cycles_ = run.power_cycles();
            if (saving_) {
                saves.back().outcome = "the power cut";
            }
            saving_ = false;
            text_.clear();
            timer_ = 0;
            idle_since_ = now;
            halt_noted_ = false;
            clear_to_check_ = false;
            frames_seen_ = 0; // the new FPGA counts its own
        }
        card_was_out = card_was_out || !run.card_in();
        if (board.halted()) {
            if (!halt_noted_) {
                fail("the firmware halted at " + Ms(now) + ": " + board.halt_reason());
                halt_noted_ = true;
            }
            return;
        }

        const bool save_bit = (FIRMWARE_VARIABLE(board, g_ulCommandFlags) & COMMAND_SAVE) != 0;
        const std::string text =
            test_support::FirmwareText(board, "g_sErrorMessage", kCanvasTextOnBoard, g_sErrorMessage.pcText);
        const uint32_t timer = FIRMWARE_VARIABLE(board, g_ulErrMessageTimer);
        const sim::Fpga &fpga = *board.fpga();

        // A picture frozen since it was last looked at: capture is off, and frames have landed
        // in the buffer since. Capture stays off while a save reads the buffer.
        if (!(fpga.ctrl() & sim::Fpga::kCapture) && fpga.frames_captured() != frames_seen_) {
            frames_seen_ = fpga.frames_captured();
            Frozen f;
            f.at = now;
            f.frame.reserve(640 * 480);
            const uint32_t cap_addr = fpga.reg("FPGA_CAP_ADDR"), cap_stride = fpga.reg("FPGA_CAP_STRIDE");
            for (uint32_t y = 0; y < 480; ++y) {
                for (uint32_t x = 0; x < 640; ++x) {
                    f.frame.push_back(fpga.memory(cap_addr + y * cap_stride + 2 * x));
                }
            }
            frozen.push_back(std::move(f));
        }
        if (save_bit && !saving_) {
            saving_ = true;
            if (fpga.ctrl() & sim::Fpga::kCapture) {
                fail("a save began at " + Ms(now) + " with the picture live, not frozen");
            }
            saves.push_back({""});
        } else if (!save_bit && saving_) {
            saving_ = false;
            saves.back().outcome = text; // the report stays on for two seconds
        }
        if (save_bit) {
            busy_until_ = now;
        }

        // The message box: a new message when the text changes or its time out is set again.
        const bool text_changed = text != text_ || timer > timer_;
        if (text_changed) {
            text_ = text;
            if (text.empty()) {
                idle_since_ = now;
            } else {
                messages_seen++;
                if (std::find(std::begin(kMessages), std::end(kMessages), text) == std::end(kMessages)) {
                    fail("the message box shows " + Printable(text) + " at " + Ms(now) + ", which no step gives");
                }
                deadline_ = now + (timer == 0 ? kLongestSave : (timer + 1) * 100 * sim::kMillisecond) + kPaintSlack;
                late_noted_ = false;
            }
        }
        timer_ = timer;
        if (!text.empty() && now > deadline_ && !late_noted_) {
            fail("the message " + Printable(text) + " is still set at " + Ms(now) + ", past its time");
            late_noted_ = true;
        }
        // The box on the graphics the FPGA lays over the video (white where the message shows,
        // the key colour while idle), which the main loop repaints once it is free. Looked at
        // once a clearing, a while after it: video memory looked at makes the camera's frames
        // land in it, which is most of what a run costs.
        if (text_changed) {
            clear_to_check_ = text.empty();
        }
        if (clear_to_check_ && now > std::max(idle_since_, busy_until_) + kPaintSlack) {
            clear_to_check_ = false;
            const uint32_t fb_addr = fpga.reg("FPGA_FB_ADDR2"), fb_stride = fpga.reg("FPGA_FB_STRIDE2");
            auto graphics = [&](uint32_t x, uint32_t y) { return fpga.memory(fb_addr + y * fb_stride + 2 * x); };
            if (graphics(10, 120) == 0xFFFF && graphics(209, 143) == 0xFFFF) {
                fail("the message box was cleared at " + Ms(idle_since_) + " but is still on the panel at " + Ms(now));
            }
        }
    }

private:
    unsigned power_cycles_ = 0;
    uint64_t frames_seen_ = 0;
    bool saving_ = false;
    bool halt_noted_ = false;
    std::string text_;
    uint32_t timer_ = 0;
    sim::Time deadline_ = 0, idle_since_ = 0, busy_until_ = 0;
    bool late_noted_ = false;
    bool clear_to_check_ = false; // a clearing whose paint is still to be looked at
};

// ---- judging the card ----

std::vector<uint8_t> BmpOf(const std::vector<uint16_t> &frame)
{
    return app_test::ExpectedBmp([&](unsigned x, unsigned y) { return app_test::Widened565(frame[y * 640 + x]); });
}

// The files on the card against the pictures frozen, in order: each complete file the picture of
// the one the file before it matched or of one frozen later, each shorter one the start of one.
void JudgeFiles(const std::map<std::string, std::optional<std::vector<uint8_t>>> &files,
                const std::vector<Frozen> &frozen, Watcher &watch, unsigned &complete, unsigned &partial)
{
    std::vector<std::vector<uint8_t>> pictures;
    for (const Frozen &f : frozen) {
        pictures.push_back(BmpOf(f.frame));
    }
    size_t next = 0;
    for (const auto &[name, bytes] : files) {
        if (!bytes) {
            watch.fail(name + " is listed but cannot be copied off the card");
            continue;
        }
        const bool whole = bytes->size() == app_test::kBmpSize;
        size_t i = next;
        for (; i < pictures.size(); ++i) {
            const std::vector<uint8_t> &p = pictures[i];
            if (whole ? *bytes == p : bytes->size() < p.size() && std::equal(bytes->begin(), bytes->end(), p.begin())) {
                break;
            }
        }
        if (i == pictures.size()) {
            watch.fail(name + " (" + std::to_string(bytes->size()) + " bytes) is " +
                       (whole ? "not the picture" : "not the start of the picture") + " of any freeze from freeze " +
                       std::to_string(next + 1) + (next < frozen.size() ? " (at " + Ms(frozen[next].at) + ")" : "") +
                       " on, of " + std::to_string(pictures.size()));
            continue;
        }
        ++(whole ? complete : partial);
        next = i;
    }
}

// The IMAGEnnn.BMP names the root directory lists, in order; anything else there is a failure.
std::vector<std::string> ListFiles(FatImage &card, Watcher &watch)
{
    test_support::CommandResult listed = card.mtools("mdir -b %I ::/", false);
    std::vector<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            continue;
        }
        std::string name = line.rfind("::/", 0) == 0 ? line.substr(2) : line;
        bool picture = name.size() == 13 && name.rfind("/IMAGE", 0) == 0 && name.substr(9) == ".BMP" &&
                       std::all_of(name.begin() + 6, name.begin() + 9, [](char c) { return c >= '0' && c <= '9'; });
        if (!picture) {
            watch.fail("the card's root directory holds " + Printable(line) + ", which no save makes");
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- a session ----

struct Totals {
    uint64_t sessions = 0, sim_ms = 0, saves_asked = 0, saves = 0, saved = 0, complete = 0, partial = 0,
             power_cycles = 0, card_pulls = 0;
    uint64_t failed_sessions = 0;
};

bool RunSession(uint64_t seed, uint64_t session, uint64_t session_ms, const std::string &scripts_dir, Totals &totals)
{
    const VolumeKind &volume = kVolumes[session % 3];
    const SessionScript made = MakeScript(seed, session, session_ms);
    const std::string &text = made.text;
    const std::string script_name = "soak-" + std::to_string(seed) + "-" + std::to_string(session) + ".txt";
    if (!scripts_dir.empty()) {
        std::ofstream(std::filesystem::path(scripts_dir) / script_name) << text;
    }
    camsim::Script script;
    std::string error;
    std::istringstream in(text);
    if (!camsim::parse_script(in, script_name, script, error)) {
        std::printf("session %llu: the script made is refused: %s\n", (unsigned long long)session, error.c_str());
        return false;
    }

    const std::vector<uint8_t> fresh = FatImage::format(volume.fat_bits, volume.size_kib, volume.mkfs_options).bytes;
    auto store = std::make_shared<sim::MemoryStore>(fresh);
    Watcher watch;
    unsigned power_cycles = 0;
    {
        // A session before this one in the program has left the PC build's statics behind it.
        sim::PcProcessor::restore_firmware_statics();
        camsim::Run::BoardMaker make = [store](sim::Time start) {
            rom::install();
            sim::BoardConfig config; // the camera's own test scene: every frame differs
            config.sd_store = store;
            std::unique_ptr<sim::Board> board = test_support::MakeBoard(config, start);
            board->start(__vector_table);
            return board;
        };
        camsim::Run run(make, script, "card");
        const sim::Time end = sim::milliseconds(session_ms);
        for (sim::Time t = kWatchStep; t <= end && watch.failures.empty(); t += kWatchStep) {
            if (!run.advance_to(t, error)) {
                watch.fail("the run stopped at " + Ms(run.board().now()) + ": " + error);
                break;
            }
            watch.look(run);
        }
        // As camsim does at the end of a run: a save under way is let finish.
        if (run.writing_card() && !run.finish_card_writes(60 * sim::kSecond, [&] {
                watch.look(run);
                return true;
            })) {
            watch.fail("the firmware was still writing the card 60 s after the session's end");
        }
        for (const std::string &message : run.board().errors().messages()) {
            watch.fail("model error: " + message);
        }
        power_cycles = run.power_cycles();
    }

    const bool card_written = store->bytes() != fresh;
    unsigned complete = 0, partial = 0, saved = 0;
    for (const Save &s : watch.saves) {
        saved += s.outcome == "Bitmap saved";
    }
    // Each judge must have seen some of what it judges: a watcher that misreads the firmware
    // (a bit number taken for a mask) would otherwise pass every session unseen.
    // Only a save writes the card, so a card written is a save the watcher must have seen.
    if (card_written && watch.saves.empty()) {
        watch.fail("the card was written, but the watcher saw no save begin");
    }
    if (!watch.saves.empty() && watch.frozen.empty()) {
        watch.fail(std::to_string(watch.saves.size()) + " saves were seen, but no picture frozen");
    }
    if (!watch.saves.empty() && watch.messages_seen == 0) {
        watch.fail(std::to_string(watch.saves.size()) + " saves were seen, but no message in the box");
    }
    FatImage card;
    card.bytes = store->bytes();
    std::vector<std::string> names = ListFiles(card, watch);
    FatImage::Inspection seen = card.inspect(names);
    JudgeFiles(seen.files, watch.frozen, watch, complete, partial);
    if (complete < saved) {
        watch.fail(std::to_string(saved) + " saves said \"Bitmap saved\", but the card holds " +
                   std::to_string(complete) + " complete pictures");
    }
    const bool faults = power_cycles != 0 || watch.card_was_out;
    if (partial != 0 && !faults) {
        watch.fail("the card holds " + std::to_string(partial) + " files cut short, but no fault touched it");
    }
    const std::string odd =
        faults ? test_support::UnacceptedFsck(seen.fsck.output) : test_support::UnexpectedFsck(seen.fsck.output);
    if (!odd.empty() || (!faults && seen.fsck.status != 0)) {
        watch.fail(std::string("fsck.fat -n on a card ") + (faults ? "a fault touched" : "no fault touched") +
                   " says:\n" + seen.fsck.output);
    }

    std::printf("session %llu (%s card, %s): %llu s, %zu saves (%u \"Bitmap saved\"), %u complete and %u cut-short "
                "files, %u power cycles, card %s, fsck %s: %s\n",
                (unsigned long long)session, volume.name, script_name.c_str(), (unsigned long long)(session_ms / 1000),
                watch.saves.size(), saved, complete, partial, power_cycles,
                watch.card_was_out ? "pulled" : "never pulled", seen.fsck.status == 0 ? "clean" : "accepted traces",
                watch.failures.empty() ? "passed" : "FAILED");
    for (const std::string &f : watch.failures) {
        std::printf("  %s\n", f.c_str());
    }
    std::fflush(stdout);
    totals.sessions++;
    totals.sim_ms += session_ms;
    totals.saves += watch.saves.size();
    totals.saves_asked += made.saves_asked;
    totals.saved += saved;
    totals.complete += complete;
    totals.partial += partial;
    totals.power_cycles += power_cycles;
    totals.card_pulls += watch.card_was_out;
    totals.failed_sessions += !watch.failures.empty();
    return watch.failures.empty();
}

bool ParseNumber(const char *text, double &value)
{
    char *end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: soak [--seconds N | --minutes N | --hours N] [--seed S] [--session-seconds N] "
                         "[--first-session K] [--sessions M] [--scripts DIR]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 600, session_seconds = kDefaultSessionMs / 1000.0, seed = 1, first = 0, count = -1;
    std::string scripts_dir;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const char *value = argv[++i];
        double number = 0;
        if (option == "--scripts") {
            scripts_dir = value;
            continue;
        }
        if (!ParseNumber(value, number)) {
            return Usage();
        }
        if (option == "--seconds") {
            seconds = number;
        } else if (option == "--minutes") {
            seconds = number * 60;
        } else if (option == "--hours") {
            seconds = number * 3600;
        } else if (option == "--seed") {
            seed = number;
        } else if (option == "--session-seconds") {
            session_seconds = number;
        } else if (option == "--first-session") {
            first = number;
        } else if (option == "--sessions") {
            count = number;
        } else {
            return Usage();
        }
    }
    const uint64_t session_ms = static_cast<uint64_t>(session_seconds * 1000);
    if (session_ms < 2 * kQuietTailMs) {
        std::fprintf(stderr, "soak: a session lasts at least %llu s\n", (unsigned long long)(2 * kQuietTailMs / 1000));
        return 2;
    }
    // The soak's sessions, the last one shortened to end on time.
    const uint64_t total_ms = static_cast<uint64_t>(seconds * 1000);
    const uint64_t sessions = (total_ms + session_ms - 1) / session_ms;
    const uint64_t from = static_cast<uint64_t>(first);
    const uint64_t to = count < 0 ? sessions : std::min<uint64_t>(sessions, from + static_cast<uint64_t>(count));
    if (!scripts_dir.empty()) {
        std::filesystem::create_directories(scripts_dir);
    }

    const auto started = std::chrono::steady_clock::now();
    Totals totals;
    for (uint64_t s = from; s < to; ++s) {
        uint64_t ms = std::min(session_ms, total_ms - s * session_ms);
        RunSession(static_cast<uint64_t>(seed), s, std::max(ms, 2 * kQuietTailMs), scripts_dir, totals);
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Sessions judge their saves one by one; the soak as a whole must have seen some, when its
    // scripts asked for any, or its save watcher watched nothing.
    const bool saves_unseen = totals.saves_asked != 0 && totals.saves == 0;
    if (saves_unseen) {
        std::printf("the scripts freeze and save %llu times, but no save was seen in any session: the save watcher "
                    "sees nothing\n",
                    (unsigned long long)totals.saves_asked);
    }
    std::printf(
        "soak on the %s processor, seed %llu, sessions %llu to %llu: %.1f simulated minutes in %.1f host s; %llu "
        "saves, %llu said \"Bitmap saved\"; %llu complete and %llu cut-short files judged; %llu power cycles; "
        "%llu sessions with the card pulled; %s\n",
        test_support::ProcessorName(), (unsigned long long)seed, (unsigned long long)from,
        (unsigned long long)(to == 0 ? 0 : to - 1), totals.sim_ms / 60000.0, host, (unsigned long long)totals.saves,
        (unsigned long long)totals.saved, (unsigned long long)totals.complete, (unsigned long long)totals.partial,
        (unsigned long long)totals.power_cycles, (unsigned long long)totals.card_pulls,
        totals.failed_sessions != 0 ? (std::to_string(totals.failed_sessions) + " sessions FAILED").c_str()
        : saves_unseen              ? "FAILED"
                                    : "passed");
    return totals.failed_sessions == 0 && !saves_unseen ? 0 : 1;
}
