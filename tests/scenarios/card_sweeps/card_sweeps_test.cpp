// Faults landed on exact steps of a save, through camsim's own run and script: the card pulled,
// the power cut, a block the card refuses. Each case first saves once on a fault-free copy of
// the card with every block written logged, so that it knows what the N-th write of a save is
// (a FAT, directory or FSInfo sector, or the file's data) without the firmware's help; then it
// saves again with the fault at its step (the sweeps' points forked from one save, see
// ForkedPoints) and judges what is left by the tools (fsck.fat, mtools) and by the picture the
// camera saw.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/screens.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/core/image.h"
#include "sim/parts/frame_source.h"
#include "sim/parts/sdcard/block_store.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "sim/pc/pc_processor.h"
#include "tests/support/block_stores.h"
#include "tests/support/cut_short_fsck.h"
#include "tests/support/fat_image.h"
#include "tests/support/processor.h"
#include "tests/support/test_picture.h"
#include "tests/support/viewer/bmp.h"
#include "tests/support/viewer/cards.h"
#include "tests/support/viewer/viewer.h"
#include "tools/camsim/run.h"
#include "tools/camsim/script.h"

namespace {

using test_support::FatImage;

// ---- the volume ----

struct VolumeKind {
    const char *name;
    int fat_bits;
    uint32_t size_kib;
};
// FAT32 as small as mkfs.fat makes it with 512-byte clusters, so that each case copies little.
constexpr VolumeKind kFat12{"Fat12", 12, 4096}, kFat16{"Fat16", 16, 16384},
    kFat32{"Fat32", 32, test_support::kFat32Kib};

// The file every card holds before the save: one saved earlier, which nothing may touch.
const std::vector<uint8_t> &EarlierFile()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(70000);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        }
        return b;
    }();
    return bytes;
}

// Made once a process: every case saves on it twice, without the fault and with it.
const FatImage &FreshCard(const VolumeKind &kind)
{
    static std::map<int, FatImage> made;
    auto found = made.find(kind.fat_bits);
    if (found == made.end()) {
        FatImage volume = FatImage::format(kind.fat_bits, kind.size_kib);
        volume.put("/IMAGE000.BMP", EarlierFile());
        found = made.emplace(kind.fat_bits, std::move(volume)).first;
    }
    return found->second;
}

// Where a volume keeps what, from its boot sector.
struct Layout {
    bool fat32 = false;
    uint32_t reserved = 0, fats = 0, fat_sectors = 0;
    uint32_t root_first = 0, root_sectors = 0, data_start = 0, cluster_sectors = 0, fsinfo = 0;
    uint32_t fat_end() const { return reserved + fats * fat_sectors; }
};

Layout ReadLayout(const std::vector<uint8_t> &v)
{
    auto u16 = [&](size_t at) { return uint32_t(v[at] | v[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    Layout l;
    l.cluster_sectors = v[13];
    l.reserved = u16(14);
    l.fats = v[16];
    l.fat32 = u16(22) == 0;
    l.fat_sectors = l.fat32 ? u32(36) : u16(22);
    uint32_t root_area = (u16(17) * 32 + 511) / 512;
    l.data_start = l.fat_end() + root_area;
    if (l.fat32) {
        l.root_first = l.data_start + (u32(44) - 2) * l.cluster_sectors;
        l.root_sectors = l.cluster_sectors;
        l.fsinfo = u16(48);
    } else {
        l.root_first = l.fat_end();
        l.root_sectors = root_area;
    }
    return l;
}

enum class Kind { fat, directory, fsinfo, data, other };
const char *KindName(Kind k)
{
    switch (k) {
    case Kind::fat: return "FAT";
    case Kind::directory: return "directory";
    case Kind::fsinfo: return "FSInfo";
    case Kind::data: return "data";
    case Kind::other: return "reserved";
    }
    return "?";
}

Kind KindOf(const Layout &l, uint64_t block)
{
    if (block < l.reserved) {
        return l.fat32 && block == l.fsinfo ? Kind::fsinfo : Kind::other;
    }
    if (block < l.fat_end()) {
        return Kind::fat;
    }
    if (block >= l.root_first && block < l.root_first + l.root_sectors) {
        return Kind::directory;
    }
    return Kind::data;
}

// ---- the board under camsim's run ----

// Where the board lays out the message box's text: after its widget (32 bytes) and four words.
constexpr uint32_t kCanvasTextOnBoard = 32 + 5 * 4;

const char *const kReports[] = {"Bitmap saved",           "Error writing data!\n", "Error closing file!",
                                "Can't create new file!", "Error creating file!",  "Error writing file!",
                                "Error writing header!"};

class Session {
public:
    // The board with this run's processor and the card in its slot, started, with the script's
    // commands (write triggers among them) carried out as it runs.
    Session(std::shared_ptr<sim::BlockStore> card, const std::string &script_text)
        : Session(std::move(card), Parse(script_text))
    {
    }
    Session(std::shared_ptr<sim::BlockStore> card, camsim::Script script) : script_(std::move(script))
    {
        // A board before this one in the program has left the PC build's statics behind it.
        sim::PcProcessor::restore_firmware_statics();
        camsim::Run::BoardMaker make = [card](sim::Time start) {
            rom::install();
            sim::BoardConfig config;
            config.sd_store = card;
            config.camera_source = std::make_shared<sim::StillImageSource>(test_support::TestPicture());
            std::unique_ptr<sim::Board> board = test_support::MakeBoard(config, start);
            board->start(__vector_table);
            return board;
        };
        run_ = std::make_unique<camsim::Run>(make, script_, "card");
    }

    static camsim::Script Parse(const std::string &script_text)
    {
        camsim::Script script;
        std::istringstream in(script_text);
        std::string error;
        if (!camsim::parse_script(in, "sweep.txt", script, error)) {
            ADD_FAILURE() << error;
        }
        return script;
    }

    camsim::Run &run() { return *run_; }
    sim::Board &board() { return run_->board(); }
    // The script the run carries out, which a forked point changes (ForkedPoints).
    camsim::Script &script() { return script_; }
    // Called once, after the run's next step: a forked point's own work.
    std::function<void()> after_step;

    void run_ms(uint64_t ms)
    {
        std::string error;
        EXPECT_TRUE(run_->advance_to(board().now() + sim::milliseconds(ms), error)) << error;
        if (after_step) {
            std::function<void()> work = std::move(after_step);
            after_step = nullptr;
            work();
        }
    }
    void tap(app_test::Point at)
    {
        board().touch_panel().press(at.x, at.y);
        run_ms(100);
        board().touch_panel().release();
        run_ms(200);
    }
    // Start-up, then Freeze and Save touched.
    void boot_and_save()
    {
        run_ms(1500);
        tap(app_test::kFreeze);
        tap(app_test::kControlsSave);
    }

    std::string message()
    {
        return test_support::FirmwareText(board(), "g_sErrorMessage", kCanvasTextOnBoard, g_sErrorMessage.pcText);
    }
    bool message_shown()
    {
        sim::Image screen = run_->picture();
        return screen.at(10, 120) == 0xFFFFFF && screen.at(209, 143) == 0xFFFFFF;
    }
    // Runs until the save's final report is in the box; empty when none came within `limit`.
    std::string wait_for_report(sim::Time limit)
    {
        for (sim::Time end = board().now() + limit; board().now() < end; run_ms(10)) {
            std::string text = message();
            if (std::find(std::begin(kReports), std::end(kReports), text) != std::end(kReports)) {
                run_ms(30); // its paint too
                return text;
            }
        }
        return {};
    }
    // Runs until the run has been through `count` power cycles; false when it has not within
    // `limit`.
    bool wait_for_power_cycles(unsigned count, sim::Time limit)
    {
        for (sim::Time end = board().now() + limit; board().now() < end && run_->power_cycles() < count;) {
            run_ms(10);
        }
        return run_->power_cycles() >= count;
    }

private:
    camsim::Script script_;
    std::unique_ptr<camsim::Run> run_;
};

// ---- the fault-free save ----

struct Reference {
    Layout layout;
    std::vector<uint64_t> writes; // the blocks, in the order the card took them
    std::vector<Kind> kinds;
    size_t first_data = 0; // 1-based counts of the writes of the file's first and last data sectors
    size_t last_data = 0;
    std::vector<uint64_t> file_sectors; // the file's data sectors, in the file's order
    std::set<uint64_t> write_starts;    // the first block of each write command (CMD24, CMD25)
};

Reference SaveWithoutFault(const VolumeKind &kind)
{
    const FatImage &fresh = FreshCard(kind);
    auto store = std::make_shared<test_support::LoggingStore>(fresh.bytes);
    Session s(store, "");
    s.boot_and_save();
    EXPECT_EQ(s.wait_for_report(sim::milliseconds(20000)), "Bitmap saved");
    Reference r;
    for (const sim::CardCommand &command : s.board().sd_slot().card()->commands()) {
        if (command.index == 24 || command.index == 25) {
            r.write_starts.insert(command.argument); // a high-capacity card: block addresses
        }
    }
    r.layout = ReadLayout(fresh.bytes);
    r.writes = store->writes;
    for (size_t i = 0; i < r.writes.size(); ++i) {
        r.kinds.push_back(KindOf(r.layout, r.writes[i]));
        if (r.kinds.back() == Kind::data) {
            r.first_data = r.first_data != 0 ? r.first_data : i + 1;
            r.last_data = i + 1;
            r.file_sectors.push_back(r.writes[i]);
        }
    }
    // The module writes a sector it holds part of after the whole ones that follow it, so the
    // file's sectors come in their own order once sorted; on a fresh card the file lies in one
    // run of clusters.
    std::sort(r.file_sectors.begin(), r.file_sectors.end());
    EXPECT_EQ(r.file_sectors.size(), (app_test::kBmpSize + 511) / 512) << "every sector of the file written once";
    EXPECT_EQ(r.file_sectors.back() - r.file_sectors.front() + 1, r.file_sectors.size()) << "the file in one run";
    if (std::getenv("SWEEP_LOG")) {
        for (size_t i = 0; i < r.writes.size(); ++i) {
            if (r.kinds[i] != Kind::data || i < 3 || i + 3 > r.writes.size() ||
                (i > 0 && r.writes[i] != r.writes[i - 1] + 1)) {
                std::printf("write %zu: block %llu %s\n", i + 1, (unsigned long long)r.writes[i], KindName(r.kinds[i]));
            }
        }
    }
    return r;
}

// The writes a sweep stops at, `count` of them: every FAT, directory and FSInfo write, the
// first and the last write, and data writes spread evenly over the rest (1-based counts).
std::vector<size_t> SweepPoints(const Reference &r, size_t count)
{
    std::set<size_t> points = {1, r.writes.size()};
    for (size_t i = 0; i < r.kinds.size(); ++i) {
        if (r.kinds[i] != Kind::data) {
            points.insert(i + 1);
        }
    }
    EXPECT_LE(points.size(), count) << "more FAT, directory and FSInfo writes than points";
    std::vector<size_t> rest;
    for (size_t n = 1; n <= r.writes.size(); ++n) {
        if (!points.count(n)) {
            rest.push_back(n);
        }
    }
    size_t wanted = count > points.size() ? count - points.size() : 0;
    for (size_t j = 0; j < wanted && j < rest.size(); ++j) {
        points.insert(rest[j * rest.size() / wanted]);
    }
    return {points.begin(), points.end()};
}

// ---- judging the card ----

// What fsck.fat -n may say of a volume on which a save was cut short: the partial file's own
// traces and nothing more (tests/support/cut_short_fsck.h lists them); where the FAT copies
// differ is checked apart, FatCopiesDifferOnlyInNew.
using test_support::UnacceptedFsck;

// FAT entries as numbers, of copy `copy`.
uint32_t FatEntry(const std::vector<uint8_t> &v, const Layout &l, int bits, unsigned copy, uint32_t cluster)
{
    size_t base = size_t(l.reserved + copy * l.fat_sectors) * 512;
    if (bits == 12) {
        size_t at = base + cluster * 3 / 2;
        uint32_t pair = v[at] | v[at + 1] << 8;
        return cluster & 1 ? pair >> 4 : pair & 0xFFF;
    }
    if (bits == 16) {
        size_t at = base + cluster * 2;
        return v[at] | v[at + 1] << 8;
    }
    size_t at = base + cluster * 4;
    return (v[at] | v[at + 1] << 8 | v[at + 2] << 16 | uint32_t(v[at + 3]) << 24) & 0x0FFFFFFF;
}

// The FAT copies agree on every cluster that was in use before the save: where they differ
// is the save's own new chain, the first copy written before the power or the card went.
std::string FatCopiesDifferOnlyInNew(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after,
                                     const Layout &l, int bits)
{
    uint32_t clusters = uint32_t(l.fat_sectors * 512 * 8 / bits);
    for (unsigned copy = 1; copy < l.fats; ++copy) {
        for (uint32_t c = 2; c < clusters; ++c) {
            uint32_t first = FatEntry(after, l, bits, 0, c), other = FatEntry(after, l, bits, copy, c);
            if (first != other && FatEntry(before, l, bits, 0, c) != 0) {
                return "FAT copy " + std::to_string(copy) + " differs at cluster " + std::to_string(c) +
                       ", which was in use before the save";
            }
        }
    }
    return {};
}

std::vector<uint8_t> Picture()
{
    const sim::Image still = test_support::TestPicture();
    return app_test::ExpectedBmp(
        [&](unsigned x, unsigned y) { return app_test::Widened565(sim::rgb565(still.at(x, y))); });
}

// The lowest IMAGEnnn.BMP the root directory does not list.
std::string FirstFreeName(const FatImage &volume)
{
    std::set<std::string> names;
    for (const app_test::Listed &f : app_test::RootFiles(volume)) {
        names.insert(f.name);
    }
    for (unsigned n = 0; n < 1000; ++n) {
        std::string name = app_test::ImageNames({n})[0];
        if (!names.count(name)) {
            return name;
        }
    }
    return {};
}

// What a card left by a cut-short save must hold: the earlier file as it was, and nothing
// fsck.fat minds beyond the partial file's traces.
void ExpectCutShortVolume(const FatImage &before, const FatImage &after, const Layout &l, int bits)
{
    test_support::FatImage::Inspection seen = after.inspect({"/IMAGE000.BMP"});
    if (std::getenv("SWEEP_LOG")) {
        std::printf("fsck after the fault:\n%s", seen.fsck.output.c_str());
    }
    ASSERT_TRUE(seen.files["/IMAGE000.BMP"]) << "the earlier file is gone";
    EXPECT_TRUE(*seen.files["/IMAGE000.BMP"] == EarlierFile()) << "the earlier file changed";
    EXPECT_EQ(UnacceptedFsck(seen.fsck.output), "") << seen.fsck.output;
    EXPECT_EQ(FatCopiesDifferOnlyInNew(before.bytes, after.bytes, l, bits), "");
}

// After the fault: the board powered up again saves once more, under the next free name, the
// whole picture; the earlier file is still as it was.
void ExpectNextSaveWorks(Session &s, sim::BlockStore &store, const FatImage &before, const Layout &l, int bits)
{
    FatImage cut;
    cut.bytes = test_support::BytesOf(store);
    const std::string next = FirstFreeName(cut);
    s.boot_and_save();
    ASSERT_EQ(s.wait_for_report(sim::milliseconds(20000)), "Bitmap saved");
    FatImage after;
    after.bytes = test_support::BytesOf(store);
    test_support::FatImage::Inspection seen = after.inspect({"/IMAGE000.BMP", "/" + next});
    ASSERT_TRUE(seen.files["/" + next]) << next << " is not on the card";
    EXPECT_TRUE(*seen.files["/" + next] == Picture()) << next << " is not the picture";
    ASSERT_TRUE(seen.files["/IMAGE000.BMP"]);
    EXPECT_TRUE(*seen.files["/IMAGE000.BMP"] == EarlierFile()) << "the earlier file changed";
    EXPECT_EQ(UnacceptedFsck(seen.fsck.output), "") << seen.fsck.output;
    EXPECT_EQ(FatCopiesDifferOnlyInNew(before.bytes, after.bytes, l, bits), "");
}

// ---- the sweeps ----

// The sanitizers slow the PC build several times over and the Arm processor's hooks more: their
// run takes fewer points (the plain run takes them all).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Every sweep stops a save at this many of its writes, on each volume.
constexpr size_t kSweepPoints = 100;

// The card pulled, the power cut after the card has taken a block, or the power cut while the
// card is still programming it, the block left torn (half new and half old, or erased).
enum class Fault { pulled, cut, torn_half, torn_erased };

bool Torn(Fault fault) { return fault == Fault::torn_half || fault == Fault::torn_erased; }

// A slice of a sweep's points, run in one process after one fault-free save: the points are
// many, and each process would otherwise save once more to learn what they are.
struct SweepCase {
    VolumeKind volume;
    size_t first, count;     // the slice
    std::set<size_t> on_arm; // the points the Arm processor takes (it runs at about real time)
};

void PrintTo(const SweepCase &c, std::ostream *out)
{
    *out << c.volume.name << ", points " << c.first << " to " << c.first + c.count - 1 << " of " << kSweepPoints;
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase> &info)
{
    const SweepCase &c = info.param;
    return std::string(c.volume.name) + "Points" + std::to_string(c.first) + "To" +
           std::to_string(c.first + c.count - 1);
}

// FAT32 has the most to cut short (its FAT is written all through the save, and FSInfo at the
// end): every one of its FAT, directory and FSInfo writes and data writes between; FAT16 and
// FAT12 write their FAT and directory only when creating and closing, and more data writes
// between. The PC takes each volume's sweep in slices of 25 points; the Arm processor a data
// write half-way on FAT32.
std::vector<SweepCase> Sweeps()
{
    const size_t slice = kSanitized ? kSweepPoints : 25; // the sanitizer run: one fault-free save a sweep
    std::vector<SweepCase> cases;
    for (const VolumeKind &v : {kFat32, kFat16, kFat12}) {
        std::set<size_t> on_arm = v.fat_bits == 32 ? std::set<size_t>{kSweepPoints / 2} : std::set<size_t>{};
        for (size_t first = 0; first < kSweepPoints; first += slice) {
            cases.push_back({v, first, std::min(slice, kSweepPoints - first), on_arm});
        }
    }
    return cases;
}

// Which points of its slice a case stops at: all of them on the PC; under the sanitizers every
// 25th; on the Arm processor the few it is given, none under the sanitizers.
std::vector<size_t> ChosenPoints(const SweepCase &c)
{
    std::vector<size_t> chosen;
    for (size_t i = c.first; i < c.first + c.count; ++i) {
        if (test_support::OnArm() ? !kSanitized && c.on_arm.count(i) != 0 : !kSanitized || i % 25 == 0) {
            chosen.push_back(i);
        }
    }
    return chosen;
}

// Where a sweep saves once more after the fault, the costly part of a point: after every FAT,
// directory and FSInfo write, the first and the last, and every other data write among the
// points (under the sanitizers and on the Arm processor, at every point they take). At every
// point the board is powered up again and mounts the card.
bool NextSaveAfter(const Reference &r, const std::vector<size_t> &points, size_t i)
{
    if (kSanitized || test_support::OnArm() || i == 0 || i + 1 == points.size() ||
        r.kinds[points[i] - 1] != Kind::data) {
        return true;
    }
    size_t data_before = 0;
    for (size_t j = 0; j < i; ++j) {
        data_before += r.kinds[points[j] - 1] == Kind::data;
    }
    return data_before % 2 == 0;
}

// The message a save gives when the card is pulled as it takes its n-th write: the card has
// the block, but its answer goes with it, so to the firmware the n-th write is the one that
// failed. The create writes the new entry before any data; the close writes the last data
// sector (it holds the file's last 54 bytes, a part sector the module keeps until then) and
// everything after it; every write between is the loop over the lines.
std::string ExpectedReport(const Reference &r, size_t n)
{
    if (n < r.first_data) {
        return "Error creating file!";
    }
    return n < r.last_data ? "Error writing data!\n" : "Error closing file!";
}

// After the card was pulled as it took write n, the save under way on the board: the report,
// the main loop running again, the card as the tools see it; then, the card put back and the
// power cycled, the board mounts it, and (when `next_save`) the next save works.
void JudgePulled(Session &s, test_support::LoggingStore &store, const VolumeKind &volume, const Reference &r, size_t n,
                 bool next_save)
{
    SCOPED_TRACE(testing::Message() << "the card pulled after write " << n << " of " << r.writes.size() << ", block "
                                    << r.writes[n - 1] << " (" << KindName(r.kinds[n - 1]) << ")");
    const FatImage &before = FreshCard(volume);
    EXPECT_EQ(s.wait_for_report(sim::milliseconds(20000)), ExpectedReport(r, n)) << "no report, or the wrong one";
    EXPECT_EQ(store.writes.size(), n) << "the card took nothing once out";
    // The main loop runs again: the report's time out clears the box, and only the main loop's
    // delivery paints that.
    s.run_ms(3000);
    EXPECT_FALSE(s.message_shown()) << "the report was never cleared: the main loop did not run again";
    EXPECT_FALSE(s.board().halted()) << s.board().halt_reason();

    FatImage cut;
    cut.bytes = test_support::BytesOf(store);
    ExpectCutShortVolume(before, cut, r.layout, volume.fat_bits);

    ASSERT_TRUE(s.run().set_card_in(true));
    ASSERT_EQ(s.run().power_cycle(), "");
    if (next_save) {
        ExpectNextSaveWorks(s, store, before, r.layout, volume.fat_bits);
    } else {
        s.run_ms(1500);
        EXPECT_NE(s.message(), "No SDCard found");
    }
    EXPECT_TRUE(s.board().errors().empty()) << s.board().errors().messages().front();
}

// After the power was cut as the card took write n: the board powered up again, the card as the
// tools see it, the board mounting it, and (when `next_save`) the next save working.
void JudgeCut(Session &s, test_support::LoggingStore &store, const VolumeKind &volume, const Reference &r, size_t n,
              bool next_save)
{
    SCOPED_TRACE(testing::Message() << "the power cut after write " << n << " of " << r.writes.size() << ", block "
                                    << r.writes[n - 1] << " (" << KindName(r.kinds[n - 1]) << ")");
    const FatImage &before = FreshCard(volume);
    ASSERT_TRUE(s.wait_for_power_cycles(1, sim::milliseconds(20000))) << "the power cycle never came";
    EXPECT_EQ(store.writes.size(), n) << "the card took nothing once the power was gone";

    FatImage cut;
    cut.bytes = test_support::BytesOf(store);
    ExpectCutShortVolume(before, cut, r.layout, volume.fat_bits);

    // It boots and mounts the card: no "No SDCard found".
    s.run_ms(1500);
    EXPECT_NE(s.message(), "No SDCard found");
    EXPECT_FALSE(s.board().halted()) << s.board().halt_reason();
    if (next_save) {
        // boot_and_save's start-up again costs only time.
        ExpectNextSaveWorks(s, store, before, r.layout, volume.fat_bits);
    }
    EXPECT_TRUE(s.board().errors().empty()) << s.board().errors().messages().front();
}

// After the power was cut while the card was still programming write n, that block left torn:
// the same as a cut after it, the torn block (the card's last write, over write n) aside.
void JudgeTorn(Session &s, test_support::LoggingStore &store, const VolumeKind &volume, const Reference &r, size_t n,
               bool next_save)
{
    SCOPED_TRACE(testing::Message() << "the power cut while the card programmed write " << n << " of "
                                    << r.writes.size() << ", block " << r.writes[n - 1] << " ("
                                    << KindName(r.kinds[n - 1]) << "), left torn");
    const FatImage &before = FreshCard(volume);
    ASSERT_TRUE(s.wait_for_power_cycles(1, sim::milliseconds(20000))) << "the power cycle never came";
    ASSERT_EQ(store.writes.size(), n + 1) << "the card did not tear the block it was programming";
    EXPECT_EQ(store.writes[n], store.writes[n - 1]) << "the card tore another block than the one it programmed";

    FatImage cut;
    cut.bytes = test_support::BytesOf(store);
    ExpectCutShortVolume(before, cut, r.layout, volume.fat_bits);

    s.run_ms(1500);
    EXPECT_NE(s.message(), "No SDCard found");
    EXPECT_FALSE(s.board().halted()) << s.board().halt_reason();
    if (next_save) {
        ExpectNextSaveWorks(s, store, before, r.layout, volume.fat_bits);
    }
    EXPECT_TRUE(s.board().errors().empty()) << s.board().errors().messages().front();
}

using Judge = void (*)(Session &, test_support::LoggingStore &, const VolumeKind &, const Reference &, size_t, bool);

std::string FaultCommand(Fault fault) { return fault == Fault::pulled ? "card remove" : "power-cycle"; }

// The fault at write n, as camsim's script gives it.
camsim::Script FaultScript(Fault fault, size_t n)
{
    const std::string tear = fault == Fault::torn_half     ? "at 0 card tear half\n"
                             : fault == Fault::torn_erased ? "at 0 card tear erased\n"
                                                           : "";
    return Session::Parse(tear + "at write " + std::to_string(n) + " " + FaultCommand(fault) + "\n");
}

// One point on a board of its own: started, frozen, saving, the fault at write n.
void OwnBoardPoint(Fault fault, Judge judge, const VolumeKind &volume, const Reference &r, size_t n, bool next_save)
{
    auto store = std::make_shared<test_support::LoggingStore>(FreshCard(volume).bytes);
    Session s(store, FaultScript(fault, n));
    s.boot_and_save();
    judge(s, *store, volume, r, n, next_save);
}

// Many points from one board, started, frozen and saving without a fault: as the card takes the
// write before each point's, the process forks; the child puts the point's fault into the
// script (camsim's own `at write N` trigger, at the point's write) and judges what follows, the
// parent waits for it and saves on to the next point. Each point thus costs what follows its
// fault, not the start-up and the save up to it. (The PC processor runs the firmware on a
// coroutine of the one thread, which a fork copies whole.)
void ForkedPoints(Fault fault, Judge judge, const VolumeKind &volume, const Reference &r, const std::vector<size_t> &ns,
                  const std::vector<bool> &next_saves)
{
    auto store = std::make_shared<test_support::LoggingStore>(FreshCard(volume).bytes);
    std::optional<Session> s;
    size_t forks = 0;
    camsim::Script script = Session::Parse("");
    script.on_writes.reserve(ns.size() + 1); // the child's change moves nothing
    for (size_t i = 0; i < ns.size(); ++i) {
        const size_t n = ns[i];
        const bool next_save = next_saves[i];
        camsim::ScriptAction fork_here = [&, i, n, next_save](camsim::ScriptTarget &) {
            std::fflush(stdout);
            ++forks;
            const pid_t child = fork();
            if (child < 0) {
                ADD_FAILURE() << "fork: " << std::strerror(errno);
                return std::string();
            }
            if (child == 0) {
                std::vector<camsim::ScriptCommand> &on_writes = s->script().on_writes;
                on_writes.erase(on_writes.begin() + static_cast<std::ptrdiff_t>(i) + 1, on_writes.end());
                on_writes.push_back(std::move(FaultScript(fault, n).on_writes.front()));
                // The script's `card tear` is a timed line, long past here: the card is told
                // as that line tells it.
                if (Torn(fault)) {
                    s->board().sd_slot().card()->faults().torn =
                        fault == Fault::torn_half ? sim::TornBlock::half_new : sim::TornBlock::erased;
                }
                s->after_step = [&, n, next_save] {
                    judge(*s, *store, volume, r, n, next_save);
                    std::fflush(stdout);
                    _exit(::testing::Test::HasFailure() ? 1 : 0);
                };
                return std::string();
            }
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the point at write " << n << " failed (what it found is above), status " << status;
            return std::string();
        };
        script.on_writes.push_back(camsim::ScriptCommand{n - 1, 0, "fork", fork_here});
    }
    s.emplace(store, std::move(script));
    s->boot_and_save();
    EXPECT_EQ(s->wait_for_report(sim::milliseconds(20000)), "Bitmap saved") << "the parent's save, without a fault";
    EXPECT_EQ(forks, ns.size()) << "the parent's save did not reach every point's write";
}

// The chosen points of a case's slice: forked from one board on the PC (the first write, which
// no write comes before, on its own board), each on its own board on the Arm processor, whose
// emulator a fork is not known to keep whole.
void RunSweepCase(const SweepCase &c, Fault fault, Judge judge)
{
    const std::vector<size_t> chosen = ChosenPoints(c);
    if (chosen.empty()) {
        GTEST_SKIP() << "this run takes none of these points (the PC's plain run takes them all)";
    }
    const Reference r = SaveWithoutFault(c.volume);
    const std::vector<size_t> points = SweepPoints(r, kSweepPoints);
    ASSERT_EQ(points.size(), kSweepPoints);
    std::vector<size_t> forked;
    std::vector<bool> next_saves;
    for (size_t i : chosen) {
        const bool next_save = NextSaveAfter(r, points, i);
        if (test_support::OnArm() || points[i] == 1) {
            OwnBoardPoint(fault, judge, c.volume, r, points[i], next_save);
        } else {
            forked.push_back(points[i]);
            next_saves.push_back(next_save);
        }
    }
    if (!forked.empty()) {
        ForkedPoints(fault, judge, c.volume, r, forked, next_saves);
    }
}

class CardPulledDuringASave : public ::testing::TestWithParam<SweepCase> {};
class PowerCutDuringASave : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CardPulledDuringASave, NoHangTheReportEarlierFilesKeptAndAfterAPowerCycleTheNextSaveWorks)
{
    RunSweepCase(GetParam(), Fault::pulled, JudgePulled);
}

INSTANTIATE_TEST_SUITE_P(Sweep, CardPulledDuringASave, ::testing::ValuesIn(Sweeps()), CaseName);

TEST_P(PowerCutDuringASave, TheBoardBootsMountsAndSavesUnderTheNextNameEarlierFilesKept)
{
    RunSweepCase(GetParam(), Fault::cut, JudgeCut);
}

INSTANTIATE_TEST_SUITE_P(Sweep, PowerCutDuringASave, ::testing::ValuesIn(Sweeps()), CaseName);

// A block left torn matters most where it holds more than the new file's data: the FAT, the
// directory and FSInfo sectors the save rewrites, which hold what earlier files rely on. A half
// new sector holds each of its entries either as it was or as it was to be (the halves fall
// between entries, but for FAT12's entry 170 of a sector), which the module must survive: its
// sweep takes every such write of a save, the first and the last, and data writes in between.
// An erased sector holds nothing of what it held: an erased directory sector loses the entries
// of the earlier files it also held, which the FAT's format keeps nowhere else, so no FAT module
// survives that; the erased sweep takes the writes whose block is the new file's alone, its
// data. The Arm processor takes one point of each tear on FAT32, on a board of its own: a FAT
// write half new, a data write erased.
void RunTornCase(const VolumeKind &volume, Fault fault)
{
    if (test_support::OnArm() && (kSanitized || volume.fat_bits != 32)) {
        GTEST_SKIP() << "the Arm processor takes one FAT32 point of each tear, in the plain run";
    }
    const Reference r = SaveWithoutFault(volume);
    const std::vector<size_t> points = SweepPoints(r, kSweepPoints);
    const bool metadata_too = fault == Fault::torn_half;
    std::vector<size_t> chosen;
    for (size_t i = 0; i < points.size(); ++i) {
        const bool data = r.kinds[points[i] - 1] == Kind::data;
        if (data ? i % 25 == 12 || points[i] == r.first_data || points[i] + 1 == r.last_data : metadata_too) {
            chosen.push_back(points[i]);
        }
    }
    if (test_support::OnArm() || kSanitized) {
        const Kind wanted = metadata_too ? Kind::fat : Kind::data;
        auto one = std::find_if(chosen.begin(), chosen.end(), [&](size_t n) { return r.kinds[n - 1] == wanted; });
        ASSERT_NE(one, chosen.end());
        OwnBoardPoint(fault, JudgeTorn, volume, r, *one, true);
        return;
    }
    std::vector<size_t> forked;
    std::vector<bool> next_saves;
    for (size_t n : chosen) {
        if (n == 1) {
            OwnBoardPoint(fault, JudgeTorn, volume, r, n, true);
        } else {
            forked.push_back(n);
            next_saves.push_back(r.kinds[n - 1] != Kind::data || n == r.first_data);
        }
    }
    ForkedPoints(fault, JudgeTorn, volume, r, forked, next_saves);
}

struct TornCase {
    VolumeKind volume;
    Fault fault;
};

void PrintTo(const TornCase &c, std::ostream *out)
{
    *out << c.volume.name << (c.fault == Fault::torn_half ? ", half new" : ", erased");
}

class BlockTornByAPowerCut : public ::testing::TestWithParam<TornCase> {};

TEST_P(BlockTornByAPowerCut, TheVolumeMountsEarlierFilesAreKeptAndFsckFindsOnlyTheCutFile)
{
    RunTornCase(GetParam().volume, GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(Sweep, BlockTornByAPowerCut,
                         ::testing::Values(TornCase{kFat32, Fault::torn_half}, TornCase{kFat32, Fault::torn_erased},
                                           TornCase{kFat16, Fault::torn_half}, TornCase{kFat16, Fault::torn_erased},
                                           TornCase{kFat12, Fault::torn_half}, TornCase{kFat12, Fault::torn_erased}),
                         [](const ::testing::TestParamInfo<TornCase> &info) {
                             return std::string(info.param.volume.name) +
                                    (info.param.fault == Fault::torn_half ? "HalfNew" : "Erased");
                         });

// A card put back without a reset stays unusable: the driver identifies a card only until its
// first success, so it never sends the freshly powered card the commands that would wake it.
// After a power cycle it does.
TEST(CardPutBack, StaysUnusableUntilThePowerCycle)
{
    if (test_support::OnArm() && kSanitized) {
        GTEST_SKIP() << "the plain Arm run covers it; under the sanitizers it is the PC's";
    }
    const size_t n = 500; // of some 1800 a save writes: well inside the loop over the lines
    const FatImage &before = FreshCard(kFat32);
    auto store = std::make_shared<test_support::LoggingStore>(before.bytes);
    Session s(store, "at write " + std::to_string(n) + " card remove\n");
    s.boot_and_save();
    ASSERT_EQ(s.wait_for_report(sim::milliseconds(20000)), "Error writing data!\n");
    s.run_ms(3000);
    ASSERT_TRUE(s.run().set_card_in(true));
    EXPECT_EQ(s.run().status().card, "card") << "the status shows the card back";
    s.tap(app_test::kControlsSave);
    EXPECT_EQ(s.wait_for_report(sim::milliseconds(20000)), "Can't create new file!")
        << "the save on the card put back fails at its first step";
    EXPECT_EQ(store->writes.size(), n) << "the card put back took writes without a reset";
    // What the card itself saw: a driver that never woke it, talking to it all the same.
    const std::vector<std::string> card_saw = {
        "sd card: first command after 0 clocks with chip select and data in high; the card needs 74",
        "sd card: CMD55 (APP_CMD) before CMD0", "sd card: CMD23 before CMD0",
        "sd card: CMD25 (WRITE_MULTIPLE_BLOCK) before CMD0"};
    EXPECT_EQ(s.board().errors().messages(), card_saw) << s.board().errors().lines();
    ASSERT_EQ(s.run().power_cycle(), "");
    ExpectNextSaveWorks(s, *store, before, ReadLayout(before.bytes), 32);
}

// ---- a block refused ----

// A save whose card refuses one block of the file from the start: the file's sector `sector`
// (0-based; the header shares sector 0 with the first line, and the close writes sector 1800,
// the part sector that holds the file's last 54 bytes).
struct RefusedCase {
    const char *name;
    size_t sector;
    const char *report;
    bool on_arm;
};

void PrintTo(const RefusedCase &c, std::ostream *out) { *out << c.name; }

// A BMP line is 1920 bytes after a 54-byte header: the last sector line `line` (0 the bottom
// one, written first) fills.
constexpr size_t LastSectorOfLine(size_t line) { return (54 + 1920 * (line + 1)) / 512 - 1; }

class ABlockRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ABlockRefused, GivesItsStepsReportLeavesWhatWasWrittenAndTheNextSaveWorks)
{
    const RefusedCase &c = GetParam();
    if (test_support::OnArm() && (!c.on_arm || (kSanitized && c.sector != 1800))) {
        GTEST_SKIP() << "the PC run refuses every step; the Arm run two, one under the sanitizers";
    }
    const Reference r = SaveWithoutFault(kFat32);
    ASSERT_LT(c.sector, r.file_sectors.size());
    const uint64_t block = r.file_sectors[c.sector];
    SCOPED_TRACE(testing::Message() << "the card refuses the file's sector " << c.sector << ", block " << block);
    const FatImage &before = FreshCard(kFat32);
    auto store = std::make_shared<test_support::LoggingStore>(before.bytes);
    Session s(store, "at 0 card refuse " + std::to_string(block) + "\n");
    s.boot_and_save();
    ASSERT_EQ(s.wait_for_report(sim::milliseconds(20000)), c.report);

    // The file holds all that the firmware knows reached the card, and its bytes are the
    // picture's first. The module writes whole sectors of a line straight from the line, several
    // in one multi-block write; when the card refuses one of them the driver cannot tell which
    // of the write's blocks it took, so the file ends where that write began.
    const uint64_t failed_write = *std::prev(r.write_starts.upper_bound(block));
    const size_t known = size_t(failed_write - r.file_sectors.front());
    ASSERT_LE(known, c.sector);
    FatImage after;
    after.bytes = test_support::BytesOf(*store);
    const std::string partial = FirstFreeName(before);
    test_support::FatImage::Inspection seen = after.inspect({"/IMAGE000.BMP", "/" + partial});
    ASSERT_TRUE(seen.files["/" + partial]) << partial << " is not on the card";
    const std::vector<uint8_t> &left = *seen.files["/" + partial];
    EXPECT_EQ(left.size(), known * 512) << "the file's size is not what is known to have reached the card";
    const std::vector<uint8_t> picture = Picture();
    EXPECT_TRUE(left.size() <= picture.size() && std::equal(left.begin(), left.end(), picture.begin()))
        << "the file is not the picture's start";
    ASSERT_TRUE(seen.files["/IMAGE000.BMP"]);
    EXPECT_TRUE(*seen.files["/IMAGE000.BMP"] == EarlierFile()) << "the earlier file changed";
    EXPECT_EQ(seen.fsck.status, 0) << seen.fsck.output;

    // The next save, the block still refused but no longer in the way, works at once, under
    // the next name.
    const std::string next = FirstFreeName(after);
    s.run_ms(3000);
    s.tap(app_test::kControlsSave);
    ASSERT_EQ(s.wait_for_report(sim::milliseconds(20000)), "Bitmap saved");
    after.bytes = test_support::BytesOf(*store);
    seen = after.inspect({"/" + next});
    ASSERT_TRUE(seen.files["/" + next]) << next << " is not on the card";
    EXPECT_TRUE(*seen.files["/" + next] == picture) << next << " is not the picture";
    EXPECT_EQ(seen.fsck.status, 0) << seen.fsck.output;
    EXPECT_TRUE(s.board().errors().empty()) << s.board().errors().messages().front();
}

INSTANTIATE_TEST_SUITE_P(
    Save, ABlockRefused,
    ::testing::Values(RefusedCase{"Header", 0, "Error writing data!\n", true},
                      RefusedCase{"FirstLine", LastSectorOfLine(0), "Error writing data!\n", false},
                      RefusedCase{"MiddleLine", LastSectorOfLine(239), "Error writing data!\n", false},
                      RefusedCase{"LastLine", LastSectorOfLine(479), "Error writing data!\n", false},
                      RefusedCase{"Close", 1800, "Error closing file!", true}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

} // namespace
