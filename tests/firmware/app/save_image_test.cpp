// Saving on its own, over the FAT module on a RAM disk: the name it picks, the file it writes,
// the report of every outcome, and that no failing disk operation ends in "Bitmap saved" or
// leaves the file object open.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/save_image.h"
#include "app/screens.h"
#include "drivers/vidwidget.h"
#include "tests/firmware/storage/fat/ram_disk.h"
#include "tests/support/fat_image.h"
#include "tests/support/viewer/bmp.h"
#include "tests/support/viewer/cards.h"

// What the save reaches beyond the FAT module, stood in for.

struct Report {
    std::string text;
    uint32_t timeout;
    bool immediate;
    bool operator==(const Report &) const = default;
};
std::vector<Report> g_reports;
std::vector<int> g_lines_read;
std::vector<std::string> g_misuse;

void SetErrorMessage(const char *pcMsg, uint32_t ulTimeout, tBoolean bImmediate)
{
    g_reports.push_back({pcMsg, ulTimeout, bImmediate != 0});
}

tVideoWidget g_sBackground;

void PrintTo(const Report &report, std::ostream *out)
{
    *out << "{\"";
    for (char c : report.text) {
        *out << (c == '\n' ? std::string("\\n") : std::string(1, c));
    }
    *out << "\", " << report.timeout << (report.immediate ? ", immediate}" : "}");
}

namespace {

// Every pixel of the frame differs from its neighbours and every line from the others.
std::array<uint8_t, 3> FramePixel(unsigned x, unsigned y)
{
    return {static_cast<uint8_t>(x), static_cast<uint8_t>((x >> 8) | (y << 2)), static_cast<uint8_t>(y ^ (x * 3))};
}

} // namespace

void VideoWidgetImageDataGet(tWidget *pWidget, uint16_t usX, uint16_t usY, uint32_t ulPixels, uint16_t *pusBuffer,
                             tBoolean b24bpp)
{
    if (pWidget != &g_sBackground.sBase || usX != 0 || ulPixels != 640 || !b24bpp || usY >= 480) {
        g_misuse.push_back("read-back of " + std::to_string(ulPixels) + " pixels from (" + std::to_string(usX) + ", " +
                           std::to_string(usY) + ")");
        return;
    }
    uint8_t *line = reinterpret_cast<uint8_t *>(pusBuffer);
    for (unsigned x = 0; x < 640; ++x) {
        std::array<uint8_t, 3> bgr = FramePixel(x, usY);
        std::copy(bgr.begin(), bgr.end(), line + 3 * x);
    }
    g_lines_read.push_back(usY);
}

namespace {

using test_support::FatImage;

FATFS g_fs;

// The volume on the RAM disk, registered as the start-up registers it.
void Insert(const FatImage &volume)
{
    ram_disk::reset(volume.bytes);
    g_reports.clear();
    g_lines_read.clear();
    g_misuse.clear();
    g_sFileObject = FIL{};
    ASSERT_EQ(f_mount(0, &g_fs), FR_OK);
}

FatImage Card() { return FatImage::format(16, 16384); }

const Report kWriting{"Writing image...", 0, true};
Report Final(const char *text) { return {text, 20, true}; }

TEST(SaveImage, NamesAndOutcomes)
{
    struct Case {
        const char *what;
        std::function<void(FatImage &)> prepare;
        bool medium = true;
        bool result;
        std::vector<Report> reports;
        const char *file;  // the file the save made, or none
        size_t file_size;  // its size on the card
        bool disk_written; // whether anything at all was written
    };
    const Case cases[] = {
        {"empty card",
         [](FatImage &) {},
         true,
         true,
         {kWriting, Final("Bitmap saved")},
         "IMAGE000.BMP",
         app_test::kBmpSize,
         true},
        {"the lowest free number, a gap first",
         [](FatImage &v) {
             app_test::PutEmptyFiles(v, app_test::ImageNames({0, 2}));
         },
         true,
         true,
         {kWriting, Final("Bitmap saved")},
         "IMAGE001.BMP",
         app_test::kBmpSize,
         true},
        // A directory takes its name as a file does (mdir lists no size for it, so it is not
        // among the files compared).
        {"a directory named like the first picture",
         [](FatImage &v) { v.make_directory("/IMAGE000.BMP"); },
         true,
         true,
         {kWriting, Final("Bitmap saved")},
         "IMAGE001.BMP",
         app_test::kBmpSize,
         true},
        {"files and directories named like pictures",
         [](FatImage &v) {
             app_test::PutEmptyFiles(v, app_test::ImageNames({0, 2}));
             v.make_directory("/IMAGE001.BMP");
             v.make_directory("/IMAGE003.BMP");
         },
         true,
         true,
         {kWriting, Final("Bitmap saved")},
         "IMAGE004.BMP",
         app_test::kBmpSize,
         true},
        // The search runs to the last of the thousand names.
        {"every name but the last taken",
         [](FatImage &v) {
             v = FatImage::format(16, 16384, "-r 1024");
             std::vector<std::string> names = app_test::AllImageNames();
             names.pop_back();
             app_test::PutEmptyFiles(v, names);
         },
         true,
         true,
         {kWriting, Final("Bitmap saved")},
         "IMAGE999.BMP",
         app_test::kBmpSize,
         true},
        {"all thousand names taken",
         [](FatImage &v) {
             v = FatImage::format(16, 16384, "-r 1024");
             app_test::PutEmptyFiles(v, app_test::AllImageNames());
         },
         true,
         false,
         {Final("Can't create new file!")},
         nullptr,
         0,
         false},
        {"no card answers", [](FatImage &) {}, false, false, {Final("Can't create new file!")}, nullptr, 0, false},
        {"no room in the root directory",
         [](FatImage &v) {
             // The tools round the fixed root directory up to whole clusters: fill what it has.
             v = FatImage::format(16, 16384, "-r 16");
             unsigned entries = v.bytes[17] | v.bytes[18] << 8;
             std::vector<std::string> names;
             for (unsigned i = 0; i < entries; ++i) {
                 names.push_back("NOTE" + std::to_string(1000 + i) + ".TXT");
             }
             app_test::PutEmptyFiles(v, names);
         },
         true,
         false,
         {Final("Error creating file!")},
         nullptr,
         0,
         false},
        // The file header finds no cluster: a write of none of its bytes that reports success.
        {"a full card",
         [](FatImage &v) { app_test::FillLeaving(v, 0); },
         true,
         false,
         {Final("Error writing file!")},
         "IMAGE000.BMP",
         0,
         true},
        // The lines stop where the space ends: a short write that reports success.
        {"a card with 64 KiB left",
         [](FatImage &v) { app_test::FillLeaving(v, 65536); },
         true,
         false,
         {kWriting, Final("Error writing data!\n")},
         "IMAGE000.BMP",
         65536,
         true},
    };
    const std::vector<uint8_t> expected = app_test::ExpectedBmp(FramePixel);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FatImage volume = Card();
        c.prepare(volume);
        std::vector<app_test::Listed> before = app_test::RootFiles(volume);
        Insert(volume);
        ram_disk::disk().medium_ready = c.medium;

        EXPECT_EQ(SaveImage(), c.result);

        EXPECT_EQ(g_reports, c.reports);
        EXPECT_EQ(g_sFileObject.fs, nullptr) << "the file object is left open";
        EXPECT_TRUE(g_misuse.empty()) << g_misuse.front();
        EXPECT_TRUE(ram_disk::disk().misuse.empty()) << ram_disk::disk().misuse.front();
        EXPECT_EQ(!ram_disk::disk().written_sectors().empty(), c.disk_written);
        if (c.reports.size() > 1 && c.result) {
            std::vector<int> bottom_up;
            for (int y = 479; y >= 0; --y) {
                bottom_up.push_back(y);
            }
            EXPECT_EQ(g_lines_read, bottom_up);
        }

        volume.bytes = ram_disk::disk().image;
        std::vector<app_test::Listed> after = before;
        if (c.file) {
            after.push_back({c.file, c.file_size});
        }
        std::vector<app_test::Listed> listed = app_test::RootFiles(volume);
        std::sort(after.begin(), after.end(), [](auto &a, auto &b) { return a.name < b.name; });
        std::sort(listed.begin(), listed.end(), [](auto &a, auto &b) { return a.name < b.name; });
        EXPECT_EQ(listed, after);
        if (c.file) {
            std::optional<std::vector<uint8_t>> saved = volume.extract(std::string("/") + c.file);
            ASSERT_TRUE(saved);
            EXPECT_TRUE(std::equal(saved->begin(), saved->end(), expected.begin()))
                << "the file is not the start of the expected picture";
        }
        test_support::CommandResult check = volume.fsck();
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

// The card refuses, for good, the block that holds the picture's last bytes, which the final
// close writes. The save says so and leaves the picture as far as it reached the card, under a
// name that stays taken; the file object is free, and the next save goes to the next name.
TEST(SaveImage, ARefusedLastBlockLeavesThePictureSoFarAndTheNextSaveWorks)
{
    const FatImage volume = Card();
    Insert(volume);
    ASSERT_TRUE(SaveImage());
    uint32_t last_data_sector = 0;
    for (const ram_disk::Call &call : ram_disk::disk().calls) {
        if (call.op == 'w' && call.sector >= g_fs.database) {
            last_data_sector = call.sector + call.count - 1;
        }
    }
    ASSERT_NE(last_data_sector, 0u);

    Insert(volume);
    ram_disk::disk().fail = [last_data_sector](const ram_disk::Call &call) {
        return call.op == 'w' && call.sector <= last_data_sector && last_data_sector < call.sector + call.count;
    };
    EXPECT_TRUE(SaveImage()) << "all data was written before the close";
    EXPECT_EQ(g_reports, (std::vector<Report>{kWriting, Final("Error closing file!")}));
    EXPECT_EQ(g_sFileObject.fs, nullptr) << "the file object is left open";

    const std::vector<uint8_t> expected = app_test::ExpectedBmp(FramePixel);
    const size_t reached = app_test::kBmpSize / 512 * 512; // every block but the refused last one
    FatImage card = volume;
    card.bytes = ram_disk::disk().image;
    EXPECT_EQ(app_test::RootFiles(card), (std::vector<app_test::Listed>{{"IMAGE000.BMP", reached}}));
    EXPECT_EQ(card.extract("/IMAGE000.BMP"), std::vector<uint8_t>(expected.begin(), expected.begin() + reached));
    test_support::CommandResult check = card.fsck();
    EXPECT_EQ(check.status, 0) << check.output;

    g_reports.clear();
    EXPECT_TRUE(SaveImage());
    EXPECT_EQ(g_reports, (std::vector<Report>{kWriting, Final("Bitmap saved")}));
    EXPECT_EQ(g_sFileObject.fs, nullptr);
    card.bytes = ram_disk::disk().image;
    EXPECT_EQ(app_test::RootFiles(card),
              (std::vector<app_test::Listed>{{"IMAGE000.BMP", reached}, {"IMAGE001.BMP", app_test::kBmpSize}}));
    EXPECT_EQ(card.extract("/IMAGE001.BMP"), expected);
    check = card.fsck();
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_TRUE(ram_disk::disk().misuse.empty()) << ram_disk::disk().misuse.front();
}

// One disk operation fails, each in turn. The FAT module may get past a failed write by writing
// the same sector again later, so a failure need not spoil the file; but "Bitmap saved" must
// then stand for the whole picture, every other outcome is reported once at the end, and what
// was opened is closed, unless it was the close that failed.
TEST(SaveImage, EveryFailingDiskOperationIsReported)
{
    const FatImage volume = FatImage::format(12, 2048);
    Insert(volume);
    ASSERT_TRUE(SaveImage());
    const std::vector<uint8_t> clean = ram_disk::disk().image;
    const size_t operations = ram_disk::disk().calls.size();
    ASSERT_GT(operations, 400u);

    const std::vector<uint8_t> expected = app_test::ExpectedBmp(FramePixel);
    const std::vector<std::string> finals = {"Bitmap saved",        "Can't create new file!", "Error creating file!",
                                             "Error writing file!", "Error writing header!",  "Error writing data!\n",
                                             "Error closing file!"};
    std::map<std::string, unsigned> seen;
    // Every operation of the name search, the headers, the first and the last lines and the
    // close; between them the lines repeat one pattern, which a stride prime to its length
    // samples at every position.
    std::vector<size_t> sample;
    for (size_t failing = 1; failing <= operations; ++failing) {
        if (failing <= 60 || failing > operations - 60 || failing % 37 == 0) {
            sample.push_back(failing);
        }
    }
    for (size_t failing : sample) {
        SCOPED_TRACE("disk operation " + std::to_string(failing) + " of " + std::to_string(operations) + " fails");
        Insert(volume);
        size_t count = 0;
        ram_disk::disk().fail = [&](const ram_disk::Call &) { return ++count == failing; };

        tBoolean result = SaveImage();

        ASSERT_FALSE(g_reports.empty());
        const Report &last = g_reports.back();
        ASSERT_NE(std::find(finals.begin(), finals.end(), last.text), finals.end()) << "reported: " << last.text;
        EXPECT_EQ(last.timeout, 20u);
        EXPECT_EQ(result != 0, last.text == "Error closing file!" || last.text == "Bitmap saved");
        if (last.text != "Error closing file!") {
            EXPECT_EQ(g_sFileObject.fs, nullptr) << "the file object is left open";
        }
        // "Writing image..." comes between the headers and the lines, and only there.
        size_t writing = std::count(g_reports.begin(), g_reports.end(), kWriting);
        bool after_headers = result || last.text == "Error writing data!\n";
        EXPECT_EQ(g_reports.size(), after_headers ? 2u : 1u);
        EXPECT_EQ(writing, after_headers ? 1u : 0u);
        // Time stamps are fixed here, so a save that got past the failure mostly leaves the very
        // card a clean one leaves; any other card is read back by the tools.
        if (last.text == "Bitmap saved" && ram_disk::disk().image != clean) {
            FatImage saved = volume;
            saved.bytes = ram_disk::disk().image;
            EXPECT_EQ(saved.extract("/IMAGE000.BMP"), expected);
        }
        seen[last.text]++;
    }
    // The sweep reached every step that touches the disk.
    for (const char *text : {"Can't create new file!", "Error creating file!", "Error writing file!",
                             "Error writing data!\n", "Error closing file!"}) {
        EXPECT_GT(seen[text], 0u) << text;
    }
}

} // namespace
