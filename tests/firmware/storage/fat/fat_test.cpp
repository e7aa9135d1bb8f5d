// The FAT module on a RAM disk: volumes made by mkfs.fat, results checked by fsck.fat, mdir and
// mcopy, which know nothing of our module.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "storage/ff.h"
#include "tests/firmware/storage/fat/ram_disk.h"
#include "tests/support/fat_image.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::FatImage;
using test_support::pattern_bytes;

constexpr size_t kBitmapSize = 921654; // a saved 640 x 480 picture: 14 + 40 + 480 * 1920 bytes

struct VolumeKind {
    const char *name;
    int fat_bits;
    uint32_t kib;
    const char *mkfs_options;
    uint32_t partition_start;
};

// 512-byte clusters on FAT12 put the chain of a saved picture across the FAT entries that
// straddle two sectors (entries 341, 682, ...); the FAT32 volume has 512-byte clusters too.
const VolumeKind kVolumes[] = {
    {"fat12", 12, 4096, "", 0},
    {"fat12_small_clusters", 12, 1536, "-s 1", 0},
    {"fat16", 16, 16384, "", 0},
    {"fat32", 32, test_support::kFat32Kib, "", 0},
    {"fat16_partitioned", 16, 16384, "", 2048},
};

std::string volume_name(const ::testing::TestParamInfo<VolumeKind> &info) { return info.param.name; }

void PrintTo(const VolumeKind &kind, std::ostream *out) { *out << kind.name; }

class FatVolume : public ::testing::Test {
protected:
    void load(FatImage image)
    {
        image_ = std::move(image);
        ram_disk::reset(image_.bytes);
        ASSERT_EQ(f_mount(0, &fs_), FR_OK);
    }
    void load(const VolumeKind &kind)
    {
        load(FatImage::format(kind.fat_bits, kind.kib, kind.mkfs_options, kind.partition_start));
    }
    // The image as the module left it.
    FatImage &written()
    {
        image_.bytes = ram_disk::disk().image;
        return image_;
    }
    void expect_clean()
    {
        test_support::CommandResult check = written().fsck();
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(ram_disk::disk().misuse, std::vector<std::string>{});
    }
    void mount_now()
    {
        DIR dir;
        ASSERT_EQ(f_opendir(&dir, "/"), FR_OK);
    }
    uint32_t cluster_bytes() const { return fs_.csize * 512u; }

    // Creates a file and writes data to it in pieces of the sizes given (the last repeated).
    FRESULT write_file(const char *path, const std::vector<uint8_t> &data, std::vector<size_t> pieces = {1920})
    {
        FIL file;
        FRESULT res = f_open(&file, path, FA_WRITE | FA_CREATE_NEW);
        if (res != FR_OK) {
            return res;
        }
        size_t done = 0;
        for (size_t i = 0; done < data.size(); i++) {
            size_t n = std::min(pieces[std::min(i, pieces.size() - 1)], data.size() - done);
            WORD written = 0;
            res = f_write(&file, data.data() + done, static_cast<WORD>(n), &written);
            if (res != FR_OK) {
                return res;
            }
            if (written != n) {
                ADD_FAILURE() << path << ": short write of " << written << " for " << n;
                return FR_RW_ERROR;
            }
            done += n;
        }
        return f_close(&file);
    }

    std::vector<uint8_t> read_file(const char *path, size_t piece = 3000)
    {
        FIL file;
        std::vector<uint8_t> data;
        EXPECT_EQ(f_open(&file, path, FA_READ), FR_OK) << path;
        std::vector<uint8_t> buffer(piece);
        for (;;) {
            WORD got = 0;
            FRESULT res = f_read(&file, buffer.data(), static_cast<WORD>(piece), &got);
            EXPECT_EQ(res, FR_OK) << path;
            if (res != FR_OK || got == 0) {
                break;
            }
            data.insert(data.end(), buffer.begin(), buffer.begin() + got);
        }
        EXPECT_EQ(f_close(&file), FR_OK);
        return data;
    }

    std::vector<std::string> list(const char *path)
    {
        DIR dir;
        std::vector<std::string> names;
        EXPECT_EQ(f_opendir(&dir, path), FR_OK) << path;
        FILINFO info;
        while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0) {
            names.push_back(std::string(info.fname) + ((info.fattrib & AM_DIR) ? "/" : ""));
        }
        return names;
    }

    FATFS fs_{};
    FatImage image_;
};

// --- Files written by the module, read by the tools ----------------------------------------

class WrittenFiles : public FatVolume, public ::testing::WithParamInterface<VolumeKind> {};

TEST_P(WrittenFiles, ReadBackByUsAndByTheToolsWithTheFixedTimeStamp)
{
    load(GetParam());
    mount_now();
    struct File {
        const char *path;
        const char *listed;
        std::vector<uint8_t> data;
        std::vector<size_t> pieces;
    };
    std::vector<File> files = {
        {"0:/ONE.BIN", "ONE      BIN", pattern_bytes(1, 1), {1}},
        {"0:/cluster.bin", "CLUSTER  BIN", pattern_bytes(cluster_bytes(), 2), {1920}},
        {"0:/CLUSPLUS.BIN", "CLUSPLUS BIN", pattern_bytes(cluster_bytes() + 1, 3), {1920}},
        {"0:/image000.bmp", "IMAGE000 BMP", pattern_bytes(kBitmapSize, 4), {14, 40, 1920}},
    };
    for (const File &file : files) {
        ASSERT_EQ(write_file(file.path, file.data, file.pieces), FR_OK) << file.path;
    }
    for (const File &file : files) {
        EXPECT_EQ(read_file(file.path), file.data) << file.path;
    }
    expect_clean();
    std::string listing = written().mdir().output;
    for (const File &file : files) {
        std::regex line(std::string(file.listed) + " +" + std::to_string(file.data.size()) + " 2008-02-26 +14:00");
        EXPECT_TRUE(std::regex_search(listing, line)) << file.listed << " in\n" << listing;
        std::string name = std::string(file.path).substr(3);
        EXPECT_EQ(image_.extract("/" + name), file.data) << name;
    }
}

TEST_P(WrittenFiles, FoundAgainAfterAnotherMount)
{
    load(GetParam());
    std::vector<uint8_t> data = pattern_bytes(5000, 7);
    ASSERT_EQ(write_file("DATA.BIN", data), FR_OK);
    // A fresh module state over the same disk: nothing may have been held back in memory.
    std::vector<uint8_t> after = ram_disk::disk().image;
    ram_disk::reset(after);
    FATFS other{};
    ASSERT_EQ(f_mount(0, &other), FR_OK);
    EXPECT_EQ(read_file("DATA.BIN"), data);
}

// The card refuses, for good, the sector that holds the file's last bytes when the one close the
// caller makes writes it. The close says so, yet records the file as far as its data reached
// the card and lets the file go: the name stays taken and the volume goes on working.
TEST_P(WrittenFiles, ACloseWhoseLastDataSectorIsRefusedKeepsWhatReachedTheCard)
{
    struct Case {
        const char *what;
        size_t size;
        size_t synced; // bytes after which the file is synced, 0 for never
        size_t kept;   // what the file holds after the close
    };
    const uint32_t cluster =
        FatImage::format(GetParam().fat_bits, GetParam().kib, GetParam().mkfs_options).bytes[13] * 512u;
    const Case cases[] = {
        {"a file within its first sector", 54, 0, 0},
        {"a last sector that starts a cluster", cluster + 54, 0, cluster},
        {"a saved picture", kBitmapSize, 0, kBitmapSize / 512 * 512},
        // The entry written by the sync says 1000 bytes: those were on the card then, the start
        // of the refused sector included.
        {"a file synced before its last piece", 1020, 1000, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(GetParam());
        mount_now();
        const std::vector<uint8_t> data = pattern_bytes(c.size, 21);
        FIL file;
        ASSERT_EQ(f_open(&file, "0:/LAST.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
        const size_t pieces[] = {14, 40};
        size_t done = 0;
        for (size_t i = 0; done < c.size; i++) {
            size_t n = std::min<size_t>(i < 2 ? pieces[i] : 1920, c.size - done);
            if (c.synced != 0 && done < c.synced) {
                n = std::min(n, c.synced - done);
            }
            WORD written = 0;
            ASSERT_EQ(f_write(&file, data.data() + done, static_cast<WORD>(n), &written), FR_OK);
            ASSERT_EQ(written, n);
            done += n;
            if (done == c.synced) {
                ASSERT_EQ(f_sync(&file), FR_OK);
            }
        }
        ASSERT_TRUE(fs_.data.dirty) << "the last bytes wait in the data window for the close";
        const uint32_t refused = fs_.data.sect;
        ASSERT_GE(refused, fs_.database);
        ram_disk::disk().fail = [refused](const ram_disk::Call &call) {
            return call.op == 'w' && call.sector <= refused && refused < call.sector + call.count;
        };

        EXPECT_EQ(f_close(&file), FR_RW_ERROR) << "bytes reported written were lost";
        EXPECT_EQ(file.fs, nullptr) << "the file is left open";

        expect_clean();
        EXPECT_EQ(written().extract("/LAST.BIN"), std::vector<uint8_t>(data.begin(), data.begin() + c.kept));
        FIL again;
        EXPECT_EQ(f_open(&again, "LAST.BIN", FA_WRITE | FA_CREATE_NEW), FR_EXIST) << "the name is taken";
        const std::vector<uint8_t> next = pattern_bytes(3 * cluster + 100, 22);
        EXPECT_EQ(write_file("NEXT.BIN", next), FR_OK) << "the next file is written";
        expect_clean();
        EXPECT_EQ(written().extract("/NEXT.BIN"), next);
        EXPECT_EQ(image_.extract("/LAST.BIN"), std::vector<uint8_t>(data.begin(), data.begin() + c.kept));
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, WrittenFiles, ::testing::ValuesIn(kVolumes), volume_name);

// --- Files written by the tools, found by the module ----------------------------------------

class ToolFiles : public FatVolume, public ::testing::WithParamInterface<VolumeKind> {};

TEST_P(ToolFiles, FoundByShortNameListedAndRemovedWithTheirLongNames)
{
    FatImage image =
        FatImage::format(GetParam().fat_bits, GetParam().kib, GetParam().mkfs_options, GetParam().partition_start);
    std::vector<uint8_t> hello = pattern_bytes(10, 11);
    std::vector<uint8_t> long_named = pattern_bytes(700, 12);
    image.put("/hello.txt", hello);
    image.put("/Long File Name.txt", long_named);
    image.make_directory("/SUB");
    load(std::move(image));
    mount_now();
    std::vector<uint8_t> inner = pattern_bytes(cluster_bytes() * 3 + 5, 13);
    image_.put("/SUB/inner.dat", inner);
    ram_disk::reset(image_.bytes);

    EXPECT_EQ(read_file("0:/HELLO.TXT"), hello);
    EXPECT_EQ(read_file("hello.txt"), hello);
    EXPECT_EQ(read_file("/LONGFI~1.TXT"), long_named);
    EXPECT_EQ(read_file("sub/INNER.DAT"), inner);
    FIL file;
    EXPECT_EQ(f_open(&file, "Long File Name.txt", FA_READ), FR_INVALID_NAME);
    EXPECT_EQ(list("/"), (std::vector<std::string>{"HELLO.TXT", "LONGFI~1.TXT", "SUB/"}));
    EXPECT_EQ(list("/SUB"), (std::vector<std::string>{"./", "../", "INNER.DAT"}));

    EXPECT_EQ(f_unlink("LONGFI~1.TXT"), FR_OK);
    EXPECT_EQ(f_unlink("SUB"), FR_DENIED) << "not empty";
    EXPECT_EQ(f_unlink("SUB/INNER.DAT"), FR_OK);
    EXPECT_EQ(f_unlink("SUB"), FR_OK);
    EXPECT_EQ(list("/"), (std::vector<std::string>{"HELLO.TXT"}));
    expect_clean();
    std::string listing = written().mdir().output;
    EXPECT_EQ(listing.find("Long File Name"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("SUB"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Volumes, ToolFiles, ::testing::Values(kVolumes[0], kVolumes[3], kVolumes[4]), volume_name);

// --- Open modes and refusals ----------------------------------------------------------------

TEST_F(FatVolume, OpenModesOnExistingAndMissingFiles)
{
    struct Case {
        BYTE mode;
        bool exists;
        FRESULT result;
        DWORD size; // when opened
    };
    const Case cases[] = {
        {FA_OPEN_EXISTING, true, FR_OK, 3},
        {FA_OPEN_EXISTING, false, FR_NO_FILE, 0},
        {FA_READ, true, FR_OK, 3},
        {FA_WRITE, true, FR_OK, 3},
        {FA_READ | FA_WRITE, false, FR_NO_FILE, 0},
        {FA_CREATE_NEW, true, FR_EXIST, 0},
        {FA_WRITE | FA_CREATE_NEW, false, FR_OK, 0},
        {FA_CREATE_ALWAYS, true, FR_OK, 0},
        {FA_WRITE | FA_CREATE_ALWAYS, false, FR_OK, 0},
        {FA_READ | FA_OPEN_ALWAYS, true, FR_OK, 3},
        {FA_OPEN_ALWAYS, false, FR_OK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.exists ? " existing" : " missing"));
        FatImage image = FatImage::format(12, 1024);
        image.put("/FILE.TXT", {'a', 'b', 'c'});
        load(std::move(image));
        const char *path = c.exists ? "FILE.TXT" : "NEW.TXT";
        FIL file;
        ASSERT_EQ(f_open(&file, path, c.mode), c.result);
        if (c.result != FR_OK) {
            continue;
        }
        EXPECT_EQ(file.fsize, c.size);
        BYTE byte = 'x';
        WORD n;
        EXPECT_EQ(f_read(&file, &byte, 1, &n), (c.mode & FA_READ) ? FR_OK : FR_DENIED);
        EXPECT_EQ(f_write(&file, &byte, 1, &n), (c.mode & FA_WRITE) ? FR_OK : FR_DENIED);
        EXPECT_EQ(f_close(&file), FR_OK);
        expect_clean();
        std::string listing = written().mdir().output;
        EXPECT_NE(listing.find(c.exists ? "FILE     TXT" : "NEW      TXT"), std::string::npos) << listing;
    }
}

TEST_F(FatVolume, RefusalsAndTheirResults)
{
    FatImage image = FatImage::format(16, 16384);
    image.put("/FILE.TXT", {'a'});
    image.put("/LOCKED.TXT", {'b'});
    image.mtools("mattrib %I +r ::/LOCKED.TXT", true);
    image.make_directory("/SUB");
    load(std::move(image));
    struct Case {
        const char *what;
        std::function<FRESULT()> call;
        FRESULT result;
    };
    FIL file;
    DIR dir;
    const Case cases[] = {
        {"write a read-only file", [&] { return f_open(&file, "LOCKED.TXT", FA_WRITE); }, FR_DENIED},
        {"recreate a read-only file", [&] { return f_open(&file, "LOCKED.TXT", FA_CREATE_ALWAYS); }, FR_DENIED},
        {"remove a read-only file", [&] { return f_unlink("LOCKED.TXT"); }, FR_DENIED},
        {"open a directory as a file", [&] { return f_open(&file, "SUB", FA_READ); }, FR_NO_FILE},
        {"create over a directory", [&] { return f_open(&file, "SUB", FA_CREATE_ALWAYS); }, FR_DENIED},
        {"open the root as a file", [&] { return f_open(&file, "0:/", FA_READ); }, FR_INVALID_NAME},
        {"file in a missing directory", [&] { return f_open(&file, "NODIR/X.TXT", FA_READ); }, FR_NO_PATH},
        {"create in a missing directory", [&] { return f_open(&file, "NODIR/X.TXT", FA_CREATE_NEW); }, FR_NO_PATH},
        {"a file as a directory", [&] { return f_open(&file, "FILE.TXT/X.TXT", FA_READ); }, FR_NO_PATH},
        {"list a file", [&] { return f_opendir(&dir, "FILE.TXT"); }, FR_NO_PATH},
        {"list a missing directory", [&] { return f_opendir(&dir, "NODIR"); }, FR_NO_PATH},
        {"remove a missing file", [&] { return f_unlink("NONE.TXT"); }, FR_NO_FILE},
        {"remove the root", [&] { return f_unlink("/"); }, FR_INVALID_NAME},
        {"drive 1", [&] { return f_open(&file, "1:/FILE.TXT", FA_READ); }, FR_INVALID_DRIVE},
        {"name too long", [&] { return f_open(&file, "NINECHARS.TXT", FA_CREATE_NEW); }, FR_INVALID_NAME},
        {"extension too long", [&] { return f_open(&file, "A.TEXT", FA_CREATE_NEW); }, FR_INVALID_NAME},
        {"two dots", [&] { return f_open(&file, "A.B.C", FA_CREATE_NEW); }, FR_INVALID_NAME},
        {"no name before the dot", [&] { return f_open(&file, ".TXT", FA_CREATE_NEW); }, FR_INVALID_NAME},
        {"a wildcard", [&] { return f_open(&file, "A*.TXT", FA_CREATE_NEW); }, FR_INVALID_NAME},
        {"a space", [&] { return f_open(&file, "A B.TXT", FA_CREATE_NEW); }, FR_INVALID_NAME},
        {"a control character", [&] { return f_open(&file, "A\x01.TXT", FA_CREATE_NEW); }, FR_INVALID_NAME},
        {"a plus", [&] { return f_open(&file, "A+B.TXT", FA_CREATE_NEW); }, FR_INVALID_NAME},
        // The root has no "." or ".." entry: a file of that name must not be made there.
        {"create .. in the root", [&] { return f_open(&file, "..", FA_CREATE_ALWAYS | FA_WRITE); }, FR_INVALID_NAME},
        {"create . in the root", [&] { return f_open(&file, "0:/.", FA_OPEN_ALWAYS); }, FR_INVALID_NAME},
        {"open a directory's parent entry", [&] { return f_open(&file, "SUB/..", FA_CREATE_ALWAYS); }, FR_INVALID_NAME},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
    }
    expect_clean();
    EXPECT_EQ(written().mdir().output.find("NINECHAR"), std::string::npos) << "a refused name was created";
}

// A removal whose FAT write is refused has freed the chain in the module's FAT window only; the
// next call, even one that only reads, writes it before anything else, so that a card taken out
// after it holds no lost clusters.
TEST_F(FatVolume, WhatAFailedRemovalHeldBackIsWrittenByTheNextCallThatOnlyReads)
{
    FatImage image = FatImage::format(16, 16384);
    image.put("/FILE.TXT", pattern_bytes(5000, 3));
    load(std::move(image));
    mount_now();
    const DWORD fat_start = fs_.fatbase;
    const DWORD fat_end = fs_.fatbase + fs_.sects_fat * fs_.n_fats;
    unsigned refused = 0;
    ram_disk::disk().fail = [&](const ram_disk::Call &c) {
        return c.op == 'w' && c.sector >= fat_start && c.sector < fat_end && refused++ == 0;
    };
    EXPECT_EQ(f_unlink("FILE.TXT"), FR_RW_ERROR);
    EXPECT_EQ(refused, 1u) << "the removal wrote no FAT sector";
    ram_disk::disk().fail = nullptr;
    DIR dir;
    EXPECT_EQ(f_opendir(&dir, "/"), FR_OK);
    expect_clean();
}

TEST_F(FatVolume, NameStartingWithE5IsStoredAs05)
{
    load(FatImage::format(12, 1024));
    std::vector<uint8_t> data = pattern_bytes(100, 5);
    ASSERT_EQ(write_file("\xE5"
                         "ABC.TXT",
                         data),
              FR_OK);
    EXPECT_EQ(read_file("\xE5"
                        "abc.txt"),
              data);
    EXPECT_EQ(list("/"), std::vector<std::string>{"\xE5"
                                                  "ABC.TXT"});
    // The entry itself: 0x05 in place of 0xE5, so that it does not read as deleted.
    const uint8_t *root = &ram_disk::disk().image[fs_.dirbase * 512];
    EXPECT_EQ(root[0], 0x05);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(root + 1), 10), "ABC    TXT");
    expect_clean();
}

TEST_F(FatVolume, EntryCarriesTheTimeStampAsCreationAndModificationTime)
{
    load(FatImage::format(16, 16384));
    ASSERT_EQ(write_file("STAMP.TXT", pattern_bytes(10, 1)), FR_OK);
    const uint8_t *entry = &ram_disk::disk().image[fs_.dirbase * 512];
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(entry), 11), "STAMP   TXT");
    auto word = [&](int offset) { return entry[offset] | (entry[offset + 1] << 8); };
    EXPECT_EQ(word(14), 0x7000) << "creation time 14:00:00";
    EXPECT_EQ(word(16), 0x385A) << "creation date 2008-02-26";
    EXPECT_EQ(word(22), 0x7000) << "modification time";
    EXPECT_EQ(word(24), 0x385A) << "modification date";
    EXPECT_EQ(entry[11], AM_ARC);
}

TEST_F(FatVolume, FsInfoIsUsedAsAHintAndKeptRight)
{
    auto dword = [](const std::vector<uint8_t> &b, size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    };
    auto set = [](std::vector<uint8_t> &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) {
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    constexpr size_t kFsInfo = 512; // mkfs.fat puts it in sector 1
    struct Case {
        const char *what;
        size_t offset; // of the field changed, 0 for none
        uint32_t value;
        bool count_known_after;
    };
    const Case cases[] = {
        {"as made", 0, 0, true},
        {"a free count beyond the volume", kFsInfo + 488, 0x7FFFFFFF, false},
        {"a next-free hint beyond the volume", kFsInfo + 492, 0x7FFFFFFF, true},
        {"no FSInfo signature", kFsInfo + 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FatImage image = FatImage::format(32, test_support::kFat32Kib);
        uint32_t free_before = dword(image.bytes, kFsInfo + 488);
        if (c.offset != 0) {
            set(image.bytes, c.offset, c.value);
        }
        std::vector<uint8_t> fsinfo_before(image.bytes.begin() + kFsInfo, image.bytes.begin() + 2 * kFsInfo);
        load(std::move(image));
        ASSERT_EQ(write_file("HINT.BIN", pattern_bytes(5000, 1)), FR_OK);
        const std::vector<uint8_t> &after = ram_disk::disk().image;
        if (c.offset == kFsInfo) {
            EXPECT_EQ(std::vector<uint8_t>(after.begin() + kFsInfo, after.begin() + 2 * kFsInfo), fsinfo_before)
                << "an FSInfo sector that is not one is left alone";
        } else if (c.count_known_after) {
            EXPECT_EQ(dword(after, kFsInfo + 488), free_before - 10) << "ten 512-byte clusters taken";
        } else {
            EXPECT_EQ(dword(after, kFsInfo + 488), 0xFFFFFFFFu) << "an unusable count becomes unknown";
        }
        // (fsck.fat itself objects to the damaged signature, which is not ours.)
        test_support::CommandResult check = written().fsck();
        EXPECT_EQ(check.status == 0, c.offset != kFsInfo) << check.output;
        EXPECT_EQ(check.output.find("wrong"), std::string::npos) << check.output;
    }
}

// The next-free hint FSInfo keeps is the last cluster taken, and a remount starts from it: the
// next file goes after the last one written, not into the hole a removed file left before it.
TEST_F(FatVolume, FsInfoNextFreeHintCarriesAcrossARemount)
{
    auto u32 = [](const std::vector<uint8_t> &b, size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    };
    // The first cluster of a file in the root directory (in its first cluster, as here).
    auto first_cluster = [&](const std::vector<uint8_t> &b, const char *name83) -> uint32_t {
        const uint32_t reserved = b[14] | b[15] << 8, fat_sectors = u32(b, 36), root = u32(b, 44);
        const size_t root_at = (reserved + b[16] * fat_sectors + (root - 2) * b[13]) * size_t(512);
        for (size_t at = root_at; at < root_at + b[13] * 512u; at += 32) {
            if (std::memcmp(&b[at], name83, 11) == 0) {
                return (b[at + 26] | b[at + 27] << 8) | uint32_t(b[at + 20] | b[at + 21] << 8) << 16;
            }
        }
        ADD_FAILURE() << name83 << " is not in the root directory";
        return 0;
    };
    constexpr size_t kNextFree = 512 + 492; // mkfs.fat puts FSInfo in sector 1
    load(FatImage::format(32, test_support::kFat32Kib));
    mount_now();
    const std::vector<uint8_t> ten_clusters = pattern_bytes(10 * cluster_bytes(), 3);
    ASSERT_EQ(write_file("A.BIN", ten_clusters), FR_OK);
    ASSERT_EQ(write_file("HOLE.BIN", ten_clusters), FR_OK);
    ASSERT_EQ(write_file("C.BIN", ten_clusters), FR_OK);
    const uint32_t hole = first_cluster(written().bytes, "HOLE    BIN");
    ASSERT_EQ(f_unlink("HOLE.BIN"), FR_OK);
    std::vector<uint8_t> image = written().bytes;
    const uint32_t c_first = first_cluster(image, "C       BIN");
    ASSERT_LT(hole, c_first);
    EXPECT_EQ(u32(image, kNextFree), c_first + 9) << "the hint is not C.BIN's last cluster";

    ram_disk::reset(image);
    ASSERT_EQ(f_mount(0, &fs_), FR_OK);
    ASSERT_EQ(write_file("B.BIN", ten_clusters), FR_OK);
    EXPECT_EQ(first_cluster(written().bytes, "B       BIN"), c_first + 10)
        << "after the remount the next file did not start from the hint";
    EXPECT_EQ(u32(written().bytes, kNextFree), c_first + 19);
    expect_clean();
}

// A damaged chain: a file whose chain meets the bad-cluster mark of its FAT kind after two
// clusters, and a free cluster marked bad, as a format that found bad sectors leaves them. The
// file reads back as far as its chain goes and then fails, never past the mark; a new file
// takes no bad cluster, and the marks stay as they were.
TEST_F(FatVolume, ABadClusterEndsAChainAndIsNeverTaken)
{
    struct Case {
        const char *name;
        int fat_bits;
        uint32_t kib;
        uint32_t bad; // the kind's bad-cluster value
    };
    const Case cases[] = {
        {"fat12", 12, 4096, 0xFF7},
        {"fat16", 16, 16384, 0xFFF7},
        {"fat32", 32, test_support::kFat32Kib, 0x0FFFFFF7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FatImage image = FatImage::format(c.fat_bits, c.kib);
        std::vector<uint8_t> &b = image.bytes;
        auto u16 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        const uint32_t cluster_size = b[13] * 512u, reserved = u16(14), fats = b[16];
        const uint32_t fat_sectors = u16(22) != 0 ? u16(22) : u32(36);
        const uint32_t root_sectors = (u16(17) * 32 + 511) / 512, data = reserved + fats * fat_sectors + root_sectors;
        auto entry_at = [&](unsigned copy, uint32_t cluster) {
            return size_t(reserved + copy * fat_sectors) * 512 +
                   (c.fat_bits == 12 ? cluster * 3 / 2 : cluster * c.fat_bits / 8);
        };
        auto get = [&](const std::vector<uint8_t> &v, uint32_t cluster) -> uint32_t {
            const size_t at = entry_at(0, cluster);
            const uint32_t pair = v[at] | v[at + 1] << 8;
            if (c.fat_bits == 12) {
                return cluster & 1 ? pair >> 4 : pair & 0xFFF;
            }
            return c.fat_bits == 16 ? pair : (pair | uint32_t(v[at + 2] | v[at + 3] << 8) << 16) & 0x0FFFFFFF;
        };
        auto set = [&](uint32_t cluster, uint32_t value) {
            for (unsigned copy = 0; copy < fats; ++copy) {
                const size_t at = entry_at(copy, cluster);
                if (c.fat_bits == 12) {
                    uint32_t pair = b[at] | b[at + 1] << 8;
                    pair = cluster & 1 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value;
                    b[at] = uint8_t(pair), b[at + 1] = uint8_t(pair >> 8);
                } else {
                    for (int i = 0; i < c.fat_bits / 8; ++i) {
                        b[at + i] = uint8_t(value >> (8 * i));
                    }
                }
            }
        };
        const std::vector<uint8_t> bytes = pattern_bytes(5 * cluster_size, 9);
        image.put("/DAMAGED.BIN", bytes);
        // Its entry, the first in the root directory (FAT32: the root's first cluster).
        const size_t root_at = size_t(c.fat_bits == 32 ? data + (u32(44) - 2) * b[13] : data - root_sectors) * 512;
        size_t entry = root_at;
        while (std::memcmp(&b[entry], "DAMAGED BIN", 11) != 0) {
            entry += 32;
            ASSERT_LT(entry, root_at + 512) << "DAMAGED.BIN not found";
        }
        const uint32_t first = u16(entry + 26) | (c.fat_bits == 32 ? u16(entry + 20) << 16 : 0);
        ASSERT_EQ(get(b, first), first + 1) << "the tools wrote the file in one run";
        set(first + 1, c.bad);             // the chain: first, first + 1, then the mark
        const uint32_t marked = first + 5; // free, just past the file
        ASSERT_EQ(get(b, marked), 0u);
        set(marked, c.bad);
        load(image);

        FIL file;
        ASSERT_EQ(f_open(&file, "DAMAGED.BIN", FA_READ), FR_OK);
        std::vector<uint8_t> got(5 * cluster_size);
        WORD read = 0;
        size_t done = 0;
        FRESULT res = FR_OK;
        while (res == FR_OK && done < got.size()) {
            res = f_read(&file, got.data() + done, WORD(std::min<size_t>(cluster_size, 4096)), &read);
            done += read;
            if (read == 0) {
                break;
            }
        }
        EXPECT_EQ(res, FR_RW_ERROR) << "the read went past the mark";
        EXPECT_EQ(done, 2 * cluster_size) << "the chain's two clusters, no more";
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(done), bytes.begin()));
        f_close(&file);

        ASSERT_EQ(write_file("NEW.BIN", pattern_bytes(8 * cluster_size, 4)), FR_OK);
        const std::vector<uint8_t> &after = written().bytes;
        EXPECT_EQ(get(after, first + 1), c.bad) << "the chain's mark changed";
        EXPECT_EQ(get(after, marked), c.bad) << "the free cluster marked bad was taken";
        EXPECT_EQ(read_file("NEW.BIN"), pattern_bytes(8 * cluster_size, 4));
        EXPECT_EQ(ram_disk::disk().misuse, std::vector<std::string>{});
    }
}

// --- Space: full volume, full root, growing directories --------------------------------------

class FullVolume : public FatVolume, public ::testing::WithParamInterface<VolumeKind> {};

TEST_P(FullVolume, WriteStopsShortAndEveryByteReportedIsThere)
{
    load(GetParam());
    std::smatch match;
    std::string before = image_.mdir().output;
    ASSERT_TRUE(std::regex_search(before, match, std::regex("([0-9 ]+) bytes free"))) << before;
    std::string digits = std::regex_replace(match[1].str(), std::regex(" "), "");
    size_t free_bytes = std::stoul(digits);

    std::vector<uint8_t> data = pattern_bytes(free_bytes + 4 * 1920, 9);
    FIL file;
    ASSERT_EQ(f_open(&file, "FILL.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
    size_t done = 0;
    WORD n = 0;
    do {
        ASSERT_EQ(f_write(&file, data.data() + done, 1920, &n), FR_OK);
        done += n;
    } while (n == 1920);
    EXPECT_EQ(done, free_bytes) << "every free cluster used, no more";
    EXPECT_EQ(f_write(&file, data.data(), 1920, &n), FR_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f_close(&file), FR_OK);

    // A new entry still fits, its data does not.
    ASSERT_EQ(f_open(&file, "MORE.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
    EXPECT_EQ(f_write(&file, data.data(), 100, &n), FR_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f_close(&file), FR_OK);

    expect_clean();
    data.resize(done);
    EXPECT_EQ(written().extract("/FILL.BIN"), data);
    EXPECT_NE(image_.mdir().output.find(" 0 bytes free"), std::string::npos) << image_.mdir().output;

    // Space freed is found again.
    ram_disk::reset(image_.bytes);
    ASSERT_EQ(f_unlink("FILL.BIN"), FR_OK);
    std::vector<uint8_t> small = pattern_bytes(3000, 10);
    EXPECT_EQ(write_file("AGAIN.BIN", small), FR_OK);
    expect_clean();
    EXPECT_EQ(written().extract("/AGAIN.BIN"), small);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FullVolume,
                         ::testing::Values(VolumeKind{"fat12", 12, 200, "", 0},
                                           VolumeKind{"fat16", 16, 2200, "-s 1", 0},
                                           VolumeKind{"fat32", 32, 33800, "-s 1", 0}),
                         volume_name);

TEST_F(FatVolume, FullRootDirectoryRefusesTheNextFile)
{
    load(FatImage::format(12, 1024, "-r 16"));
    for (int i = 0; i < 16; i++) {
        std::string name = "FILE" + std::to_string(i) + ".TXT";
        ASSERT_EQ(write_file(name.c_str(), pattern_bytes(10, i)), FR_OK) << name;
    }
    FIL file;
    EXPECT_EQ(f_open(&file, "ONEMORE.TXT", FA_WRITE | FA_CREATE_NEW), FR_DENIED);
    // A removed entry is free again.
    ASSERT_EQ(f_unlink("FILE3.TXT"), FR_OK);
    EXPECT_EQ(write_file("ONEMORE.TXT", pattern_bytes(10, 99)), FR_OK);
    expect_clean();
    EXPECT_EQ(list("/").size(), 16u);
}

TEST_F(FatVolume, DirectoriesGrowByZeroedClusters)
{
    struct Case {
        const char *what;
        VolumeKind volume;
        const char *directory; // made by mmd, or the root
        int files;
    };
    const Case cases[] = {
        {"FAT32 root", {"fat32", 32, test_support::kFat32Kib, "", 0}, "", 40},
        {"FAT12 subdirectory", {"fat12", 12, 4096, "", 0}, "SUB", 70},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FatImage image = FatImage::format(c.volume.fat_bits, c.volume.kib);
        if (*c.directory) {
            image.make_directory(std::string("/") + c.directory);
        }
        load(std::move(image));
        std::vector<std::string> expected;
        if (*c.directory) {
            expected = {"./", "../"};
        }
        for (int i = 0; i < c.files; i++) {
            std::string name = "F" + std::to_string(i) + ".DAT";
            std::string path = std::string(c.directory) + "/" + name;
            ASSERT_EQ(write_file(path.c_str(), pattern_bytes(i + 1, i)), FR_OK) << path;
            expected.push_back(name);
        }
        EXPECT_EQ(list(*c.directory ? c.directory : "/"), expected);
        expect_clean();
        std::string path = std::string("/") + c.directory + (*c.directory ? "/" : "") + "F39.DAT";
        EXPECT_EQ(written().extract(path), pattern_bytes(40, 39));
    }
}

// --- Driver calls ----------------------------------------------------------------------------

TEST_F(FatVolume, DataGoesToTheDiskOnceAndInMultiSectorCalls)
{
    load(FatImage::format(16, 16384));
    mount_now();
    ram_disk::disk().calls.clear();
    ASSERT_EQ(write_file("IMAGE000.BMP", pattern_bytes(kBitmapSize, 1), {14, 40, 1920}), FR_OK);
    ASSERT_EQ(write_file("BIG.BIN", pattern_bytes(60000, 2), {60000}), FR_OK);

    std::map<uint32_t, int> writes;
    for (uint32_t sector : ram_disk::disk().written_sectors()) {
        writes[sector]++;
    }
    size_t data_sectors = 0;
    for (auto [sector, times] : writes) {
        if (sector >= fs_.database) {
            data_sectors++;
            EXPECT_EQ(times, 1) << "data sector " << sector << " written " << times << " times";
        }
    }
    EXPECT_EQ(data_sectors, (kBitmapSize + 511) / 512 + (60000 + 511) / 512);
    unsigned longest = 0;
    for (const ram_disk::Call &call : ram_disk::disk().calls) {
        EXPECT_FALSE(call.op == 'r' && call.sector >= fs_.database) << "read of data sector " << call.sector;
        if (call.op == 'w') {
            longest = std::max(longest, call.count);
        }
    }
    // 60000 bytes at a sector boundary of a fresh contiguous file: one call for 117 sectors.
    EXPECT_EQ(longest, 60000u / 512);
    expect_clean();
}

// A picture's lines end within sectors. The sector a line finishes goes to the disk in one call
// with the whole sectors the line fills after it: a card takes a lone block far more slowly than
// a block of a multi-block write. Only the close writes a lone data sector, the picture's last.
TEST_F(FatVolume, APartSectorGoesToTheDiskWithTheWholeSectorsAfterIt)
{
    for (const auto &[fat_bits, kib, options] : {std::tuple{16, 16384, ""}, std::tuple{32, 33800, "-s 1"}}) {
        SCOPED_TRACE(testing::Message() << "FAT" << fat_bits);
        load(FatImage::format(fat_bits, kib, options));
        mount_now();
        ram_disk::disk().calls.clear();
        const std::vector<uint8_t> picture = pattern_bytes(kBitmapSize, 3);
        ASSERT_EQ(write_file("IMAGE000.BMP", picture, {14, 40, 1920}), FR_OK);
        // On FAT32 the root directory, with the file's entry, lies in the data area too.
        const uint32_t root = fs_.fs_type == FS_FAT32 ? fs_.database + (fs_.dirbase - 2) * fs_.csize : 0;
        size_t lone = 0, calls = 0;
        for (const ram_disk::Call &call : ram_disk::disk().calls) {
            if (call.op == 'w' && call.sector >= fs_.database && !(root != 0 && call.sector - root < fs_.csize)) {
                calls++;
                lone += call.count == 1;
            }
        }
        EXPECT_EQ(lone, 1u) << "lone data sectors written";
        EXPECT_EQ(calls, 480u + 1) << "data writes: one a line, and the close's";
        EXPECT_EQ(written().extract("/IMAGE000.BMP"), picture);
        expect_clean();
    }
}

// A file growing through many FAT sectors (a picture in 512-byte clusters spans fifteen) leaves
// each behind changed: they wait, back to back, and go to each copy of the FAT together. Only
// the two the FAT windows hold at the close go one at a time; each sector reaches each copy
// once.
TEST_F(FatVolume, FatSectorsAGrowingFileLeavesGoToEachCopyTogether)
{
    load(FatImage::format(32, 33800, "-s 1"));
    mount_now();
    ram_disk::disk().calls.clear();
    const std::vector<uint8_t> picture = pattern_bytes(kBitmapSize, 4);
    ASSERT_EQ(write_file("IMAGE000.BMP", picture, {14, 40, 1920}), FR_OK);
    const uint32_t fat_end = fs_.fatbase + fs_.n_fats * fs_.sects_fat;
    std::map<uint32_t, int> writes;
    size_t lone = 0;
    for (const ram_disk::Call &call : ram_disk::disk().calls) {
        if (call.op == 'w' && call.sector >= fs_.fatbase && call.sector < fat_end) {
            lone += call.count == 1;
            for (uint32_t n = 0; n < call.count; n++) {
                writes[call.sector + n]++;
            }
        }
    }
    const size_t spanned = (2 + (kBitmapSize + 511) / 512) * 4 / 512 + 1; // entries 0 to the chain's last
    EXPECT_EQ(writes.size(), 2 * spanned) << "FAT sectors written";
    for (auto [sector, times] : writes) {
        EXPECT_EQ(times, 1) << "FAT sector " << sector << " written " << times << " times";
    }
    EXPECT_LE(lone, 4u) << "FAT sectors written on their own";
    EXPECT_EQ(written().extract("/IMAGE000.BMP"), picture);
    expect_clean();
}

TEST_F(FatVolume, DiskFailuresAreReportedNotSwallowed)
{
    struct Case {
        const char *what;
        std::function<void(ram_disk::Disk &, const FATFS &)> arrange;
        WORD bytes; // written before the close
    };
    const Case cases[] = {
        {"a whole-sector data write",
         [](ram_disk::Disk &d, const FATFS &fs) {
             uint32_t database = fs.database;
             d.fail = [database](const ram_disk::Call &c) { return c.op == 'w' && c.sector >= database; };
         },
         4096},
        {"the write-back of a partial data sector",
         [](ram_disk::Disk &d, const FATFS &fs) {
             uint32_t database = fs.database;
             d.fail = [database](const ram_disk::Call &c) { return c.op == 'w' && c.sector >= database; };
         },
         100},
        {"a FAT write",
         [](ram_disk::Disk &d, const FATFS &fs) {
             uint32_t fat_end = fs.fatbase + fs.sects_fat * fs.n_fats;
             d.fail = [fat_end](const ram_disk::Call &c) { return c.op == 'w' && c.sector < fat_end; };
         },
         100},
        {"the second FAT copy",
         [](ram_disk::Disk &d, const FATFS &fs) {
             uint32_t second = fs.fatbase + fs.sects_fat;
             d.fail = [second](const ram_disk::Call &c) {
                 return c.op == 'w' && c.sector >= second && c.sector < second + 4;
             };
         },
         100},
        {"a FAT read",
         [](ram_disk::Disk &d, const FATFS &fs) {
             uint32_t fat_end = fs.fatbase + fs.sects_fat;
             d.fail = [fat_end](const ram_disk::Call &c) { return c.op == 'r' && c.sector < fat_end; };
         },
         4096},
        {"the directory entry's write",
         [](ram_disk::Disk &d, const FATFS &fs) {
             uint32_t dirbase = fs.dirbase;
             d.fail = [dirbase](const ram_disk::Call &c) { return c.op == 'w' && c.sector == dirbase; };
         },
         100},
        {"the final synchronise", [](ram_disk::Disk &d, const FATFS &) { d.fail_sync = true; }, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(FatImage::format(16, 16384));
        FIL file;
        ASSERT_EQ(f_open(&file, "F.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
        c.arrange(ram_disk::disk(), fs_);
        std::vector<uint8_t> data = pattern_bytes(4096, 1);
        WORD n = 0;
        FRESULT write = f_write(&file, data.data(), c.bytes, &n);
        if (write != FR_OK) {
            EXPECT_EQ(write, FR_RW_ERROR);
            EXPECT_EQ(f_write(&file, data.data(), 10, &n), FR_RW_ERROR) << "a file in error stays in error";
            EXPECT_EQ(n, 0);
        } else {
            EXPECT_EQ(f_close(&file), FR_RW_ERROR) << "the failure shows at the latest when closing";
        }
        EXPECT_EQ(ram_disk::disk().misuse, std::vector<std::string>{});
    }
}

// --- A disk failing in the middle of a write -------------------------------------------------

// A volume on which writing one new file meets every step that can fail: the file goes into a
// subdirectory whose first cluster is full, so that creating it grows the directory; the free
// clusters hold the data of deleted files, not zeros; and the free space the file takes skips
// a taken cluster and runs on from one FAT sector into the next (on FAT12 across the entry that
// lies half in each).
struct InterruptedVolume {
    VolumeKind kind;
    uint32_t second_fat_sector; // the first cluster whose entry is (partly) in the second FAT sector
};

void PrintTo(const InterruptedVolume &volume, std::ostream *out) { *out << volume.kind.name; }

FatImage interrupted_volume(const InterruptedVolume &volume)
{
    const VolumeKind &kind = volume.kind;
    FatImage image = FatImage::format(kind.fat_bits, kind.kib, kind.mkfs_options);
    const uint32_t cluster = image.bytes[13] * 512u;
    image.make_directory("/SUB");
    // The directory's cluster holds "." and ".." and as many files as fill it.
    test_support::CommandResult filled;
    {
        test_support::TempDir staging("camera-fat-test");
        for (uint32_t i = 2; i < cluster / 32; i++) {
            std::ofstream(staging / ("E" + std::to_string(i))).close();
        }
        filled = image.mtools("mcopy %I " + test_support::shell_quote(staging.path().string()) + "/* ::/SUB/", true);
    }
    EXPECT_EQ(filled.status, 0) << filled.output;
    // mtools takes clusters in order: after the root (FAT32) and SUB, OLD runs to six clusters
    // before the second FAT sector; then one free, one taken, two free, one taken.
    const uint32_t first_free = kind.fat_bits == 32 ? 4 : 3;
    const struct {
        const char *name;
        uint32_t clusters;
    } files[] = {{"/OLD", volume.second_fat_sector - 6 - first_free},
                 {"/GONE1", 1},
                 {"/TAKEN1", 1},
                 {"/GONE2", 2},
                 {"/TAKEN2", 1}};
    uint32_t seed = 100;
    for (const auto &file : files) {
        image.put(file.name, pattern_bytes(file.clusters * cluster, seed++));
    }
    test_support::CommandResult removed = image.mtools("mdel %I ::/GONE1 ::/GONE2", true);
    EXPECT_EQ(removed.status, 0) << removed.output;
    return image;
}

// How the disk fails while a file is saved, from one chosen call of the clean run on, and what
// the save may then come to.
struct WriteFailure {
    const char *name; // for the test's name
    // Which of the clean run's calls may be chosen.
    enum class Chosen {
        any_call,
        // Cards go bad on writes.
        writes,
        // Only sectors of the data area that the clean run writes once: the file's data and a new
        // directory cluster's zeros. (A FAT or directory sector refused for good could never
        // record the file; the sweep of the other operations refuses those until the disk works
        // again.)
        data_written_once,
    } chosen;
    // Whether the disk refuses call number `count` of a run, `failing` being the number of the
    // chosen call and `refused` its first sector.
    bool (*refuses)(size_t count, size_t failing, uint32_t refused, const ram_disk::Call &call);
    // Nothing more can be read or written: a card pulled out, or dead. What it holds cannot be put
    // right, but nothing may be reported done that is not, nor the files around harmed.
    bool card_dead;
    // Bytes reported written may be lost, as long as the close says so.
    bool may_lose_reported;
};

void PrintTo(const WriteFailure &failure, std::ostream *out) { *out << failure.name; }

const WriteFailure kWriteFailures[] = {
    {"FailsOnce", WriteFailure::Chosen::any_call,
     [](size_t count, size_t failing, uint32_t, const ram_disk::Call &) { return count == failing; }, false, false},
    {"RefusesItsFirstSectorFromThenOn", WriteFailure::Chosen::data_written_once,
     [](size_t count, size_t failing, uint32_t refused, const ram_disk::Call &call) {
         return count >= failing && call.sector <= refused && refused < call.sector + call.count;
     },
     false, true},
    {"AndEveryCallAfterItFail", WriteFailure::Chosen::writes,
     [](size_t count, size_t failing, uint32_t, const ram_disk::Call &) { return count >= failing; }, true, false},
};

class InterruptedWrites : public FatVolume,
                          public ::testing::WithParamInterface<std::tuple<InterruptedVolume, WriteFailure>> {
protected:
    using Content = std::optional<std::vector<uint8_t>>;

    struct Outcome {
        FRESULT open = FR_OK;
        size_t reported = 0; // bytes f_write reported written
        FRESULT close = FR_OK;
        bool closed = false;
    };

    // Creates the file and writes data in the pieces given until a write fails or falls
    // short; then closes it, and once more if the first close fails and leaves it open, as a
    // caller does once the disk takes writes again.
    Outcome save(const std::vector<uint8_t> &data, const std::vector<size_t> &pieces, const char *path = "SUB/DATA.BIN")
    {
        Outcome outcome;
        FIL file;
        outcome.open = f_open(&file, path, FA_WRITE | FA_CREATE_NEW);
        if (outcome.open != FR_OK) {
            return outcome;
        }
        for (size_t piece : pieces) {
            WORD written = 0;
            FRESULT res = f_write(&file, data.data() + outcome.reported, static_cast<WORD>(piece), &written);
            outcome.reported += written;
            if (res != FR_OK || written != piece) {
                break;
            }
        }
        outcome.close = f_close(&file);
        if (outcome.close != FR_OK && file.fs != nullptr) {
            outcome.close = f_close(&file);
        }
        outcome.closed = file.fs == nullptr;
        return outcome;
    }

    // What the tools read of the files before and among the clusters the new one takes.
    static constexpr const char *kOthers[] = {"/OLD", "/TAKEN2"};

    // Whether a save that met `failure` left what it may: the checker of every run.
    void expect_sound(const WriteFailure &failure, const Outcome &outcome, const std::vector<uint8_t> &data,
                      const std::vector<size_t> &pieces, const std::map<std::string, Content> &before)
    {
        const std::vector<uint8_t> reported(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(outcome.reported));
        Content saved = written().extract("/SUB/DATA.BIN");
        if (failure.card_dead && (outcome.open != FR_OK || outcome.close != FR_OK)) {
            EXPECT_TRUE(outcome.open != FR_OK || !outcome.closed) << "a close that wrote nothing left the file closed";
            for (const char *other : kOthers) {
                EXPECT_EQ(image_.extract(other), before.at(other)) << other;
            }
            EXPECT_TRUE(!saved ||
                        (saved->size() <= reported.size() && std::equal(saved->begin(), saved->end(), data.begin())))
                << "the card holds more than was reported written, or other bytes";
            return;
        }
        if (outcome.open != FR_OK) {
            // What the failed call left to write goes with the caller's next one: another
            // file saved, on a disk that works again.
            ram_disk::disk().fail = nullptr;
            Outcome again = save(data, pieces, "SUB/AGAIN.BIN");
            EXPECT_EQ(again.close, FR_OK);
            expect_clean();
            saved = image_.extract("/SUB/DATA.BIN");
            EXPECT_TRUE(!saved || saved->empty()) << "a file that could not be created holds nothing";
            EXPECT_EQ(image_.extract("/SUB/AGAIN.BIN"), data);
            return;
        }
        expect_clean();
        ASSERT_TRUE(saved);
        EXPECT_TRUE(outcome.closed) << "the card took every other write, yet the file could not be closed";
        if (outcome.close == FR_OK) {
            EXPECT_TRUE(*saved == reported) << "the file holds " << saved->size() << " bytes of the "
                                            << outcome.reported << " reported written, or others";
        } else {
            // Bytes reported written are lost, and the close says so: what is left is the start.
            EXPECT_EQ(outcome.close, FR_RW_ERROR);
            EXPECT_TRUE(failure.may_lose_reported) << "a single failure lost data";
            EXPECT_LT(saved->size(), outcome.reported);
            EXPECT_TRUE(std::equal(saved->begin(), saved->end(), data.begin())) << "the file's start differs";
        }
    }
};

TEST_P(InterruptedWrites, LeaveTheVolumeCleanAndTheFileHoldingWhatWasReportedWritten)
{
    const auto &[volume, failure] = GetParam();
    const FatImage prepared = interrupted_volume(volume);
    const uint32_t cluster = prepared.bytes[13] * 512u;
    // A picture's start: its two headers, then lines, some ten clusters in all.
    std::vector<size_t> pieces = {14, 40};
    size_t size = 54;
    while (size < 10 * cluster) {
        pieces.push_back(1920);
        size += 1920;
    }
    const std::vector<uint8_t> data = pattern_bytes(size, 1);

    // The clean run gives the disk calls to fail, one at a time.
    load(prepared);
    Outcome clean = save(data, pieces);
    ASSERT_EQ(clean.close, FR_OK);
    ASSERT_EQ(clean.reported, size);
    const std::vector<ram_disk::Call> calls = ram_disk::disk().calls;
    const uint32_t data_area = fs_.database;
    std::map<uint32_t, int> writes;
    for (uint32_t sector : ram_disk::disk().written_sectors()) {
        writes[sector]++;
    }
    std::map<std::string, Content> before;
    for (const char *other : kOthers) {
        before[other] = prepared.extract(other);
    }

    for (size_t failing = 1; failing <= calls.size(); failing++) {
        const ram_disk::Call &call = calls[failing - 1];
        const bool chosen = failure.chosen == WriteFailure::Chosen::any_call ||
                            (call.op == 'w' && (failure.chosen == WriteFailure::Chosen::writes ||
                                                (writes[call.sector] == 1 && call.sector >= data_area)));
        if (!chosen) {
            continue;
        }
        SCOPED_TRACE(std::string("call ") + std::to_string(failing) + " of " + std::to_string(calls.size()) + " (" +
                     call.op + " sector " + std::to_string(call.sector) + " count " + std::to_string(call.count) + ")");
        load(prepared);
        size_t count = 0;
        ram_disk::disk().fail = [&, refused = call.sector](const ram_disk::Call &c) {
            return failure.refuses(++count, failing, refused, c);
        };
        expect_sound(failure, save(data, pieces), data, pieces, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, InterruptedWrites,
                         ::testing::Combine(::testing::Values(InterruptedVolume{{"fat12", 12, 1536, "-s 1", 0}, 341},
                                                              InterruptedVolume{{"fat16", 16, 9216, "-s 4", 0}, 256},
                                                              InterruptedVolume{{"fat32", 32, 33800, "-s 1", 0}, 128}),
                                            ::testing::ValuesIn(kWriteFailures)),
                         [](const ::testing::TestParamInfo<std::tuple<InterruptedVolume, WriteFailure>> &info) {
                             return std::string(std::get<0>(info.param).kind.name) + std::get<1>(info.param).name;
                         });

// Every other public operation, under the same failures at each of its disk calls, on the same
// volume with two more things on it: a file of eight clusters under a long name, which fills the
// holes the deleted files left and so runs in pieces from one FAT sector into the next, and an
// empty directory.

// What one run of an operation did, beside its result.
struct SweptRun {
    FIL file{};
    bool file_open = false;
    size_t reported = 0; // bytes f_write reported written
    size_t synced = 0;   // of them, those a successful f_sync covered
    FRESULT close = FR_OK;
    std::vector<uint8_t> got; // bytes read, or the names listed
};

class InterruptedOperations;

struct SweptOperation {
    const char *name;   // for the test's name
    const char *target; // the tools' path of what the operation changes
    bool directory;     // the target is a directory: only whether it is there counts
    std::function<FRESULT(InterruptedOperations &, SweptRun &)> run;
    // What the target may hold after a failure beside what it held before and after; null for
    // nothing else.
    std::function<bool(const InterruptedOperations &, const std::optional<std::vector<uint8_t>> &, const SweptRun &)>
        partial;
};

void PrintTo(const SweptOperation &op, std::ostream *out) { *out << op.name; }

class InterruptedOperations : public FatVolume,
                              public ::testing::WithParamInterface<std::tuple<InterruptedVolume, SweptOperation>> {
public: // the operations' table reaches these through a reference
    using Content = std::optional<std::vector<uint8_t>>;

    static FatImage prepared_volume(const InterruptedVolume &volume)
    {
        FatImage image = interrupted_volume(volume);
        image.put("/A long victim.bin", pattern_bytes(8 * image.bytes[13] * 512u, 300));
        image.make_directory("/EMPTYDIR");
        return image;
    }

    // What the target holds and, with one run of the tools, the files named; with check, the
    // volume must be clean too.
    Content observe(const SweptOperation &op, std::vector<std::string> files, bool check)
    {
        if (!op.directory) {
            files.push_back(op.target);
        }
        FatImage::Inspection seen = written().inspect(files);
        if (check) {
            EXPECT_EQ(seen.fsck.status, 0) << seen.fsck.output;
            EXPECT_EQ(ram_disk::disk().misuse, std::vector<std::string>{});
        }
        files_ = seen.files;
        if (op.directory) {
            return image_.mdir(std::string("::") + op.target).status == 0 ? Content(std::vector<uint8_t>{})
                                                                          : std::nullopt;
        }
        return files_[op.target];
    }

    FRESULT close(SweptRun &run)
    {
        run.close = f_close(&run.file);
        run.file_open = run.file.fs != nullptr;
        return run.close;
    }

    // Writes data in the pieces of a picture (14, 40, then lines of 1920), with an f_sync once
    // sync_at bytes are written (0: none), then closes; the first failure is the result.
    FRESULT write_through(SweptRun &run, const std::vector<uint8_t> &data, size_t sync_at)
    {
        FRESULT first = FR_OK;
        for (size_t i = 0; run.reported < data.size(); i++) {
            size_t n = std::min<size_t>(i == 0 ? 14 : i == 1 ? 40 : 1920, data.size() - run.reported);
            if (sync_at > run.reported) {
                n = std::min(n, sync_at - run.reported);
            }
            WORD written = 0;
            first = f_write(&run.file, data.data() + run.reported, static_cast<WORD>(n), &written);
            run.reported += written;
            if (first != FR_OK || written != n) {
                first = first != FR_OK ? first : FR_DENIED;
                break;
            }
            if (run.reported == sync_at) {
                first = f_sync(&run.file);
                if (first != FR_OK) {
                    break;
                }
                run.synced = run.reported;
            }
        }
        FRESULT closed = close(run);
        return first != FR_OK ? first : closed;
    }

    uint32_t cluster() const { return image_.bytes[13] * 512u; }
    std::vector<uint8_t> synced_data() const { return pattern_bytes(4 * cluster() + 300, 301); }
    std::vector<uint8_t> overwriting_data() const { return pattern_bytes(5 * cluster() / 2, 302); }

    std::vector<uint8_t> victim_before_;
    std::map<std::string, Content> files_; // as the last observe found them
};

bool is_prefix(const std::vector<uint8_t> &part, const std::vector<uint8_t> &whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

using SweptContent = std::optional<std::vector<uint8_t>>;

const SweptOperation kSweptOperations[] = {
    {"unlink_long_named_fragmented_file", "/ALONGV~1.BIN", false,
     [](InterruptedOperations &, SweptRun &) { return f_unlink("ALONGV~1.BIN"); }, nullptr},
    {"unlink_empty_directory", "/EMPTYDIR", true,
     [](InterruptedOperations &, SweptRun &) { return f_unlink("EMPTYDIR"); }, nullptr},
    {"create_always_over_that_file", "/ALONGV~1.BIN", false,
     [](InterruptedOperations &t, SweptRun &run) {
         FRESULT res = f_open(&run.file, "ALONGV~1.BIN", FA_WRITE | FA_CREATE_ALWAYS);
         return res != FR_OK ? res : t.close(run);
     },
     nullptr},
    {"open_always_creating_in_the_root", "/NEWFILE.BIN", false,
     [](InterruptedOperations &t, SweptRun &run) {
         FRESULT res = f_open(&run.file, "NEWFILE.BIN", FA_WRITE | FA_OPEN_ALWAYS);
         return res != FR_OK ? res : t.close(run);
     },
     nullptr},
    // The file grows the full subdirectory; what a successful sync covered stays.
    {"write_with_a_sync_on_the_way", "/SUB/SYNCED.BIN", false,
     [](InterruptedOperations &t, SweptRun &run) {
         FRESULT res = f_open(&run.file, "SUB/SYNCED.BIN", FA_WRITE | FA_CREATE_NEW);
         return res != FR_OK ? res : t.write_through(run, t.synced_data(), 2 * t.cluster() + 100);
     },
     [](const InterruptedOperations &t, const SweptContent &content, const SweptRun &run) {
         if (!content) {
             return run.synced == 0;
         }
         return is_prefix(*content, t.synced_data()) && content->size() >= run.synced &&
                content->size() <= run.reported && (run.close != FR_OK || content->size() == run.reported);
     }},
    // Each sector holds new bytes up to some point and the old ones after it: sectors go to the
    // disk whole, and one refused in the middle keeps the old bytes while those after it are
    // new. Unless the close says bytes were lost (it then ends the file before the sector it
    // could not write), the size is kept and every byte reported written is there.
    {"overwrite_the_start_of_that_file", "/ALONGV~1.BIN", false,
     [](InterruptedOperations &t, SweptRun &run) {
         FRESULT res = f_open(&run.file, "ALONGV~1.BIN", FA_WRITE);
         return res != FR_OK ? res : t.write_through(run, t.overwriting_data(), 0);
     },
     [](const InterruptedOperations &t, const SweptContent &content, const SweptRun &run) {
         const std::vector<uint8_t> fresh = t.overwriting_data(), &old = t.victim_before_;
         std::vector<uint8_t> done = old;
         std::copy(fresh.begin(), fresh.end(), done.begin());
         if (!content || content->size() > old.size() ||
             (content->size() != old.size() && (run.close == FR_OK || content->size() % 512 != 0))) {
             return false;
         }
         for (size_t at = 0; at < content->size(); at += 512) {
             auto begin = content->begin() + at, end = content->begin() + std::min(at + 512, content->size());
             auto split = std::mismatch(begin, end, done.begin() + at).first;
             if (!std::equal(split, end, old.begin() + (split - content->begin()))) {
                 return false;
             }
         }
         return run.close != FR_OK || std::equal(fresh.begin(), fresh.begin() + run.reported, content->begin());
     }},
    {"read_that_file", "/ALONGV~1.BIN", false,
     [](InterruptedOperations &t, SweptRun &run) {
         FRESULT res = f_open(&run.file, "ALONGV~1.BIN", FA_READ);
         if (res != FR_OK) {
             return res;
         }
         std::vector<uint8_t> buffer(1000);
         WORD got = 0;
         do {
             res = f_read(&run.file, buffer.data(), 1000, &got);
             run.got.insert(run.got.end(), buffer.begin(), buffer.begin() + got);
         } while (res == FR_OK && got != 0);
         FRESULT closed = t.close(run);
         return res != FR_OK ? res : closed;
     },
     nullptr},
    {"list_the_subdirectory", "/SUB", true,
     [](InterruptedOperations &, SweptRun &run) {
         DIR dir;
         FRESULT res = f_opendir(&dir, "SUB");
         FILINFO info;
         while (res == FR_OK && (res = f_readdir(&dir, &info)) == FR_OK && info.fname[0] != 0) {
             run.got.insert(run.got.end(), info.fname, info.fname + std::strlen(info.fname) + 1);
         }
         return res;
     },
     nullptr},
};

TEST_P(InterruptedOperations, LeaveTheVolumeCleanOnceTheDiskWorksAndNeverReportUndoneWorkDone)
{
    const SweptOperation &op = std::get<1>(GetParam());
    const FatImage prepared = prepared_volume(std::get<0>(GetParam()));
    const std::vector<std::string> files = {"/OLD", "/TAKEN2", "/ALONGV~1.BIN", "/SUB/E2"};
    const std::map<std::string, Content> around = prepared.extract(files);
    victim_before_ = *around.at("/ALONGV~1.BIN");
    std::vector<std::string> others;
    std::copy_if(files.begin(), files.end(), std::back_inserter(others), [&](auto &f) { return f != op.target; });
    const std::vector<uint8_t> again = pattern_bytes(3 * prepared.bytes[13] * 512u + 7, 303);

    load(prepared);
    const Content before = observe(op, {}, false);
    SweptRun clean;
    ASSERT_EQ(op.run(*this, clean), FR_OK);
    const Content after = observe(op, {}, true);
    const std::vector<ram_disk::Call> calls = ram_disk::disk().calls;

    enum Failure { ONCE, REFUSED_UNTIL_IT_RETURNS, EVERYTHING_FROM_THEN_ON };
    const struct {
        Failure failure;
        const char *what;
    } failures[] = {{ONCE, "fails once"},
                    {REFUSED_UNTIL_IT_RETURNS, "refuses its first sector until the operation returns"},
                    {EVERYTHING_FROM_THEN_ON, "and every call after it fail"}};
    for (const auto &[failure, what] : failures) {
        for (size_t failing = 1; failing <= calls.size(); failing++) {
            const ram_disk::Call &call = calls[failing - 1];
            if (failure != ONCE && call.op != 'w') {
                continue; // cards go bad on writes
            }
            SCOPED_TRACE(std::string("call ") + std::to_string(failing) + " of " + std::to_string(calls.size()) + " (" +
                         call.op + " sector " + std::to_string(call.sector) + " count " + std::to_string(call.count) +
                         ") " + what);
            load(prepared);
            size_t count = 0;
            const uint32_t refused = call.sector;
            ram_disk::disk().fail = [&](const ram_disk::Call &c) {
                ++count;
                switch (failure) {
                case ONCE: return count == failing;
                case REFUSED_UNTIL_IT_RETURNS:
                    return count >= failing && c.sector <= refused && refused < c.sector + c.count;
                case EVERYTHING_FROM_THEN_ON: break;
                }
                return count >= failing;
            };

            SweptRun run;
            const FRESULT res = op.run(*this, run);

            EXPECT_TRUE(is_prefix(run.got, clean.got)) << "read or listed what is not there";
            auto acceptable = [&](const Content &content) {
                return content == before || content == after || (op.partial && op.partial(*this, content, run));
            };
            if (res == FR_OK) {
                EXPECT_TRUE(observe(op, others, true) == after) << "reported done, yet not done";
            } else {
                EXPECT_TRUE(acceptable(observe(op, others, false))) << "half done";
            }
            for (const std::string &other : others) {
                EXPECT_EQ(files_[other], around.at(other)) << other;
            }
            if (res == FR_OK || failure == EVERYTHING_FROM_THEN_ON) {
                continue;
            }
            // The disk works again: the caller closes what it still has open, once, and goes on
            // with another file. What the failure left undone is done by then.
            ram_disk::disk().fail = nullptr;
            if (run.file_open) {
                FRESULT closed = f_close(&run.file);
                EXPECT_TRUE(closed == FR_OK || closed == FR_RW_ERROR) << closed;
                EXPECT_EQ(run.file.fs, nullptr) << "a working disk, yet the file stays open";
                run.close = closed;
            }
            EXPECT_EQ(write_file("SUB/AGAIN.BIN", again), FR_OK);
            EXPECT_TRUE(acceptable(observe(op, {"/SUB/AGAIN.BIN"}, true))) << "half done once the disk worked again";
            EXPECT_EQ(files_["/SUB/AGAIN.BIN"], again);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, InterruptedOperations,
                         ::testing::Combine(::testing::Values(InterruptedVolume{{"fat12", 12, 1536, "-s 1", 0}, 341},
                                                              InterruptedVolume{{"fat16", 16, 9216, "-s 4", 0}, 256},
                                                              InterruptedVolume{{"fat32", 32, 33800, "-s 1", 0}, 128}),
                                            ::testing::ValuesIn(kSweptOperations)),
                         [](const ::testing::TestParamInfo<std::tuple<InterruptedVolume, SweptOperation>> &info) {
                             return std::string(std::get<0>(info.param).kind.name) + "_" + std::get<1>(info.param).name;
                         });

// --- Mounting --------------------------------------------------------------------------------

TEST_F(FatVolume, MountingIsLazyAndRepeatedOnlyWhenTheDiskWasReset)
{
    load(FatImage::format(12, 1024));
    EXPECT_EQ(ram_disk::disk().initialise_calls, 0u) << "f_mount alone touches nothing";
    EXPECT_TRUE(ram_disk::disk().calls.empty());
    ASSERT_EQ(write_file("A.TXT", pattern_bytes(10, 1)), FR_OK);
    mount_now();
    EXPECT_EQ(ram_disk::disk().initialise_calls, 1u);

    FIL file;
    ASSERT_EQ(f_open(&file, "A.TXT", FA_READ), FR_OK);
    ram_disk::disk().initialised = false; // the card went through a reset
    BYTE byte;
    WORD n;
    EXPECT_EQ(f_read(&file, &byte, 1, &n), FR_NOT_READY);
    mount_now();
    EXPECT_EQ(ram_disk::disk().initialise_calls, 2u);
    EXPECT_EQ(f_read(&file, &byte, 1, &n), FR_INVALID_OBJECT) << "opened on the old mount";
    ASSERT_EQ(f_open(&file, "A.TXT", FA_READ), FR_OK);
    EXPECT_EQ(f_read(&file, &byte, 1, &n), FR_OK);
}

TEST_F(FatVolume, MountFailures)
{
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage; // applied to the boot sector's image
        std::function<void()> arrange;
        FRESULT result;
    };
    auto poke = [](size_t offset, uint8_t value) { return [=](std::vector<uint8_t> &b) { b[offset] = value; }; };
    const Case cases[] = {
        {"1024-byte sectors", poke(12, 4), nullptr, FR_NO_FILESYSTEM},
        {"three sectors per cluster", poke(13, 3), nullptr, FR_NO_FILESYSTEM},
        {"no reserved sectors", [](std::vector<uint8_t> &b) { b[14] = b[15] = 0; }, nullptr, FR_NO_FILESYSTEM},
        {"no FAT", poke(16, 0), nullptr, FR_NO_FILESYSTEM},
        {"no signature", poke(510, 0), nullptr, FR_NO_FILESYSTEM},
        {"no jump", poke(0, 0), nullptr, FR_NO_FILESYSTEM},
        {"FAT too small for the clusters",
         [](std::vector<uint8_t> &b) {
             b[22] = 1;
             b[23] = 0;
         },
         nullptr, FR_NO_FILESYSTEM},
        {"disk does not initialise", nullptr, [] { ram_disk::disk().medium_ready = false; }, FR_NOT_READY},
        {"boot sector unreadable", nullptr,
         [] { ram_disk::disk().fail = [](const ram_disk::Call &c) { return c.sector == 0; }; }, FR_RW_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FatImage image = FatImage::format(16, 16384);
        if (c.damage) {
            c.damage(image.bytes);
        }
        load(std::move(image));
        if (c.arrange) {
            c.arrange();
        }
        DIR dir;
        EXPECT_EQ(f_opendir(&dir, "/"), c.result);
    }

    // FAT32 with a single active FAT (bit 7 of the extended flags) is not ours to keep.
    FatImage fat32 = FatImage::format(32, test_support::kFat32Kib);
    fat32.bytes[40] |= 0x80;
    load(std::move(fat32));
    DIR dir;
    EXPECT_EQ(f_opendir(&dir, "/"), FR_NO_FILESYSTEM);

    // No work area.
    ASSERT_EQ(f_mount(0, nullptr), FR_OK);
    EXPECT_EQ(f_opendir(&dir, "/"), FR_NOT_ENABLED);
    EXPECT_EQ(f_mount(1, &fs_), FR_INVALID_DRIVE);
}

TEST_F(FatVolume, WriteProtectedDiskRefusesWritesButReads)
{
    FatImage image = FatImage::format(12, 1024);
    image.put("/FILE.TXT", {'a'});
    load(std::move(image));
    ram_disk::disk().write_protected = true;
    FIL file;
    EXPECT_EQ(f_open(&file, "NEW.TXT", FA_WRITE | FA_CREATE_NEW), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink("FILE.TXT"), FR_WRITE_PROTECTED);
    EXPECT_EQ(read_file("FILE.TXT"), std::vector<uint8_t>{'a'});
    EXPECT_EQ(ram_disk::disk().misuse, std::vector<std::string>{});
}

} // namespace
