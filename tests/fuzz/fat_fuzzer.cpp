// Fuzzer of the FAT module (storage/ff.cpp) on a sparse RAM disk (tests/fuzz/sparse_disk.h).
//
// An input is a disk image and a sequence of operations:
//
//     u32  disk size in sectors (the low 17 bits; at least 16)
//     u8   number of chunks; each chunk is u32 byte offset, u16 length and that many bytes, stored
//          on an otherwise zero disk (tests/fuzz/seeds/fat/ hold volumes made by mkfs.fat in
//          this form, see make_seeds.sh)
//     ops  what is left: one byte a command and its argument bytes (see run_ops below), at most
//          kMaxOps of them
//
// The disk is read independently by tests/fuzz/fat_reader.h. When that reader finds a volume it
// can check and the volume consistent (FAT copies equal, every chain of its entry's size, no lost
// clusters, a true FSInfo count), the run is strict: every result the module gives is checked
// against what the disk holds, and after each settled step (no file open, no failure pending)
// the volume must be consistent again, every file the same as before except the one the step
// changed, and that one as the operations made it. A failure injected into the disk loosens that
// file's check to what the module promises for failures (storage/ff.h): its contents are then
// what was written as far as it reached the disk, or what the file held before; the rest of the
// volume must be as strictly right as ever.
//
// Whatever the image, the module must not crash, trip a sanitizer, hang, or misuse the disk
// (a zero count, data access before initialisation); in a strict run it must also keep to the
// volume's sectors.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/ff.h"
#include "tests/fuzz/fat_reader.h"
#include "tests/fuzz/sparse_disk.h"

namespace {

const bool trace = std::getenv("FAT_FUZZER_TRACE") != nullptr;

constexpr unsigned kMaxOps = 32;
constexpr unsigned kMaxWrite = 3000;
constexpr unsigned kMaxListing = 70000;

using Files = std::map<std::string, std::vector<uint8_t>>;

struct Input {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (n == 0) {
            return 0;
        }
        n--;
        return *p++;
    }
    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    uint32_t dword() { return word() | (static_cast<uint32_t>(word()) << 16); }
};

[[noreturn]] void finding(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "FAT fuzzer finding: %s: %s\n", what, detail.c_str());
    std::abort();
}

fuzz::FatReader reader()
{
    fuzz::SparseDisk &d = fuzz::disk();
    return fuzz::FatReader([&d](uint32_t s) { return d.peek(s); }, d.sectors);
}

bool is_prefix(const std::vector<uint8_t> &part, const std::vector<uint8_t> &whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

std::string parent_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// A path of plain 8.3 names, as the reader takes them.
bool valid_path(const std::string &path)
{
    uint8_t raw[11];
    for (size_t pos = 0;;) {
        size_t slash = path.find('/', pos);
        if (!fuzz::FatReader::short_name(path.substr(pos, slash == std::string::npos ? slash : slash - pos), raw)) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
        pos = slash + 1;
    }
}

struct Run {
    FATFS fs;
    FIL file;
    bool open = false;
    std::string path;           // of the open file
    bool path_valid = false;    // an 8.3 path the reader can follow
    std::vector<uint8_t> model; // what the open file holds by the operations made on it
    DWORD pos = 0;
    bool failed = false;         // a failure was injected while it was open
    bool existed = false;        // it was on the disk before it was opened
    std::vector<uint8_t> before; // and held this

    bool strict = false;
    Files expected; // every file of the volume at the last check
    std::vector<std::string> names;
    std::vector<std::string> dirs;
    std::set<std::string> pending; // refused creates that may yet reach the disk

    // Runs an operation, telling whether the disk failed during it.
    template <typename F> FRESULT call(F &&f, bool &disk_failed)
    {
        unsigned before_failures = fuzz::disk().failures;
        FRESULT res = f();
        disk_failed = fuzz::disk().failures != before_failures;
        if (fuzz::disk().misuse != 0) {
            finding("disk misuse", "a transfer of zero sectors, of another drive or before initialisation");
        }
        if (strict && fuzz::disk().outside != 0) {
            finding("disk misuse", "a transfer outside the volume");
        }
        return res;
    }

    void setup()
    {
        fuzz::FatReader r = reader();
        std::string why;
        Files files;
        strict = r.mount(why) && r.clean(why) && r.snapshot(files);
        if (strict) {
            expected = files;
            for (const auto &[path, bytes] : files) {
                // Names that are no 8.3 path ("0:", a leading space) would be read as
                // something else: the fixed names below try the module's refusals.
                if (!valid_path(path.back() == '/' ? path.substr(0, path.size() - 1) : path)) {
                    continue;
                }
                if (path.back() == '/') {
                    dirs.push_back(path.substr(0, path.size() - 1));
                } else if (names.size() < 8) {
                    names.push_back(path);
                }
            }
        }
        for (const char *fixed : {"NEW.TXT", "IMAGE000.BMP", "IMAGE001.BMP", "SUB/NEW.TXT", "DIR/FILE.TXT", "bad*name",
                                  "TOOLONGNAME.TXT", "A.B.C", "..", "0:/LOG.TXT"}) {
            names.push_back(fixed);
        }
        for (const std::string &d : dirs) {
            if (names.size() < 24) {
                names.push_back(d);
                names.push_back(d + "/NEW.DAT");
            }
        }
        dirs.insert(dirs.begin(), "");
    }

    // The volume as the reader sees it, after the module has finished what a failure left.
    Files settle(const char *step)
    {
        fuzz::SparseDisk &d = fuzz::disk();
        d.fail_read_in = d.fail_write_in = 0;
        d.fail_all_writes = false;
        DIR dj;
        bool disk_failed;
        FRESULT res = call([&] { return f_opendir(&dj, "/"); }, disk_failed);
        if (trace) {
            std::fprintf(stderr, "settle: %d, orphan %u\n", res, fs.orphan);
        }
        if (res != FR_OK) {
            finding("the root cannot be opened", std::string("after ") + step + ": " + std::to_string(res));
        }
        fuzz::FatReader r = reader();
        std::string why;
        if (!r.mount(why)) {
            finding("the volume is gone", std::string("after ") + step + ": " + why);
        }
        if (!r.clean(why)) {
            finding("the volume is left inconsistent", std::string("after ") + step + ": " + why);
        }
        Files files;
        if (!r.snapshot(files)) {
            finding("the volume cannot be read", std::string("after ") + step);
        }
        return files;
    }

    // Every file as expected but `path`, which must be one of the states allowed for it.
    void compare(Files now, const std::string &path, const char *step,
                 const std::function<bool(bool present, const std::vector<uint8_t> &bytes)> &allowed)
    {
        auto it = now.find(path);
        bool present = it != now.end();
        if (!allowed(present, present ? it->second : std::vector<uint8_t>{})) {
            finding("a file is not as the operations left it",
                    std::string(step) + " " + path +
                        (present ? ": holds " + std::to_string(it->second.size()) + " bytes" : ": missing"));
        }
        Files others = now;
        Files was = expected;
        others.erase(path);
        was.erase(path);
        // A create or removal the disk refused may still reach it with a later write of the
        // directory sector it changed: the file then turns up empty, or is gone.
        for (const std::string &p : pending) {
            if (p == path || p == path + "/") {
                continue;
            }
            auto o = others.find(p);
            if (o != others.end() && o->second.empty()) {
                was[p] = o->second;
            } else if (o == others.end()) {
                was.erase(p);
            }
        }
        if (others != was) {
            std::string which;
            for (const auto &[p, b] : was) {
                auto o = others.find(p);
                if (o == others.end() || o->second != b) {
                    which = p;
                    break;
                }
            }
            if (which.empty()) {
                for (const auto &[p, b] : others) {
                    if (!was.count(p)) {
                        which = p;
                        break;
                    }
                }
            }
            finding("another file changed", std::string(step) + " " + path + " changed " + which);
        }
        expected = std::move(now);
    }

    void op_open(const std::string &p, BYTE mode)
    {
        if (open) {
            return; // one file at a time, as the application has
        }
        std::string target = p.rfind("0:/", 0) == 0 ? p.substr(3) : p;
        fuzz::FatReader r = reader();
        fuzz::FatEntry entry;
        std::string why;
        bool valid = strict && r.mount(why);
        bool name_ok = valid_path(target);
        bool exists = valid && name_ok && r.find(target, entry);
        bool parent = valid && name_ok &&
                      (parent_of(target).empty() || (r.find(parent_of(target), entry) && (entry.attr & AM_DIR)));
        if (exists) {
            r.find(target, entry);
        }
        mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
        bool creating = mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS);
        bool disk_failed;
        FRESULT res = call([&] { return f_open(&file, p.c_str(), mode); }, disk_failed);
        if (pending.count(target)) {
            disk_failed = true; // the module's view of it may be ahead of the disk's
        }
        if (disk_failed && res != FR_OK && creating) {
            pending.insert(target);
        }
        if (valid && !disk_failed && name_ok) {
            FRESULT want = FR_OK;
            bool may_be_full = false;
            if (!exists) {
                want = !parent ? FR_NO_PATH : creating ? FR_OK : FR_NO_FILE;
                may_be_full = parent && creating;
            } else if (entry.attr & AM_DIR) {
                want = creating ? FR_DENIED : FR_NO_FILE;
                if (mode & FA_CREATE_NEW) {
                    want = FR_EXIST;
                }
            } else if (mode & FA_CREATE_NEW) {
                want = FR_EXIST;
            } else if ((entry.attr & AM_RDO) && (creating || (mode & FA_WRITE))) {
                want = FR_DENIED;
            }
            if (res != want && !(may_be_full && res == FR_DENIED)) {
                finding("f_open's result", p + " mode " + std::to_string(mode) + ": " + std::to_string(res) +
                                               ", expected " + std::to_string(want));
            }
        } else if (valid && !disk_failed && !name_ok && res == FR_OK) {
            finding("f_open's result", "opened the invalid name " + p);
        }
        if (res == FR_OK) {
            open = true;
            path = target;
            path_valid = valid && name_ok;
            pos = 0;
            failed = disk_failed;
            auto was = expected.find(path);
            existed = was != expected.end();
            before = existed ? was->second : std::vector<uint8_t>{};
            model = (mode & FA_CREATE_ALWAYS) ? std::vector<uint8_t>{} : before;
        } else if (strict && !open) {
            // A refused open leaves the volume as it was, or, when the disk failed, with the
            // file created or emptied.
            auto was = expected.find(target);
            std::vector<uint8_t> old = was != expected.end() ? was->second : std::vector<uint8_t>{};
            bool had = was != expected.end();
            compare(settle("f_open"), target, "a refused f_open of",
                    [&](bool present, const std::vector<uint8_t> &bytes) {
                        if (!disk_failed) {
                            return present == had && bytes == old;
                        }
                        return (present && bytes.empty()) || (present == had && bytes == old);
                    });
        }
    }

    void op_write(unsigned length, uint8_t seed)
    {
        if (!open) {
            return;
        }
        std::vector<uint8_t> data(length);
        for (unsigned i = 0; i < length; i++) {
            data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        }
        WORD bw = 0;
        bool disk_failed;
        FRESULT res = call([&] { return f_write(&file, data.data(), static_cast<WORD>(length), &bw); }, disk_failed);
        failed = failed || disk_failed;
        if (bw > length) {
            finding("f_write's count", std::to_string(bw) + " of " + std::to_string(length));
        }
        if (strict && res != FR_OK && !failed && res != FR_DENIED) {
            finding("f_write's result", std::to_string(res) + " without a disk failure");
        }
        if (model.size() < pos + bw) {
            model.resize(pos + bw);
        }
        std::copy(data.begin(), data.begin() + bw, model.begin() + pos);
        pos += bw;
    }

    void op_read(unsigned length)
    {
        if (!open) {
            return;
        }
        std::vector<uint8_t> data(length);
        WORD br = 0;
        bool disk_failed;
        FRESULT res = call([&] { return f_read(&file, data.data(), static_cast<WORD>(length), &br); }, disk_failed);
        failed = failed || disk_failed;
        if (br > length) {
            finding("f_read's count", std::to_string(br) + " of " + std::to_string(length));
        }
        if (strict && path_valid && !failed && res == FR_OK) {
            size_t want = pos < model.size() ? std::min<size_t>(length, model.size() - pos) : 0;
            if (br != want || !std::equal(data.begin(), data.begin() + br, model.begin() + pos)) {
                finding("f_read's bytes", path + " at " + std::to_string(pos) + ": " + std::to_string(br) +
                                              " bytes, expected " + std::to_string(want));
            }
        }
        if (strict && res != FR_OK && res != FR_DENIED && !failed) {
            finding("f_read's result", std::to_string(res) + " without a disk failure");
        }
        pos += br;
    }

    void op_close(bool sync_only)
    {
        if (!open) {
            return;
        }
        bool disk_failed;
        FRESULT res = call([&] { return sync_only ? f_sync(&file) : f_close(&file); }, disk_failed);
        failed = failed || disk_failed;
        if (strict && !failed && res != FR_OK) {
            finding(sync_only ? "f_sync's result" : "f_close's result",
                    std::to_string(res) + " without a disk failure");
        }
        if (sync_only) {
            return;
        }
        if (file.fs != 0) {
            // Not settled: the disk refused the entry or the chain. Once it takes them, a
            // second close must settle the file.
            if (strict && !failed) {
                finding("f_close left the file open", std::to_string(res));
            }
            fuzz::SparseDisk &d = fuzz::disk();
            d.fail_read_in = d.fail_write_in = 0;
            d.fail_all_writes = false;
            res = call([&] { return f_close(&file); }, disk_failed);
            // A damaged volume whose structures lie outside the disk cannot be written at all.
            if (strict && file.fs != 0) {
                finding("a second f_close left the file open", std::to_string(res));
            }
        }
        open = false;
        if (!strict) {
            return;
        }
        if (!path_valid) {
            // Opened under a name the reader does not follow (when the disk failed during
            // the open's checks): the volume must still be consistent; it is the new baseline.
            expected = settle("f_close");
            return;
        }
        compare(settle("f_close"), path, failed ? "f_close after a disk failure of" : "f_close of",
                [&](bool present, const std::vector<uint8_t> &bytes) {
                    if (!failed) {
                        return present && bytes == model;
                    }
                    return (present && is_prefix(bytes, model)) || (present == existed && bytes == before);
                });
    }

    void op_unlink(const std::string &p)
    {
        std::string target = p.rfind("0:/", 0) == 0 ? p.substr(3) : p;
        if (open) {
            return; // files are removed between saves, never while one is being written
        }
        bool name_ok = valid_path(target);
        bool had_file = name_ok && expected.count(target) != 0;
        bool had_dir = name_ok && expected.count(target + "/") != 0;
        bool empty_dir = had_dir;
        if (had_dir) {
            for (const auto &[q, b] : expected) {
                if (q.rfind(target + "/", 0) == 0 && q != target + "/") {
                    empty_dir = false;
                }
            }
        }
        bool read_only = false;
        if (strict && (had_file || had_dir)) {
            fuzz::FatReader r = reader();
            std::string why;
            fuzz::FatEntry e;
            read_only = r.mount(why) && r.find(target, e) && (e.attr & AM_RDO);
        }
        bool disk_failed;
        FRESULT res = call([&] { return f_unlink(p.c_str()); }, disk_failed);
        if (trace) {
            std::fprintf(stderr, "f_unlink %s: %d, disk failed %d, orphan %u\n", p.c_str(), res, disk_failed,
                         fs.orphan);
        }
        if (pending.count(target) || pending.count(target + "/")) {
            disk_failed = true;
        }
        if (disk_failed && res != FR_OK) {
            pending.insert(had_dir ? target + "/" : target);
        }
        if (!strict) {
            return;
        }
        std::string key = had_dir ? target + "/" : target;
        if (!disk_failed && (had_file || had_dir)) {
            FRESULT want = read_only || (had_dir && !empty_dir) ? FR_DENIED : FR_OK;
            if (res != want) {
                if (trace) {
                    DIR dj;
                    FILINFO info;
                    if (f_opendir(&dj, parent_of(target).c_str()) == FR_OK) {
                        while (f_readdir(&dj, &info) == FR_OK && info.fname[0]) {
                            std::fprintf(stderr, "module lists %s attr %x size %u\n", info.fname, info.fattrib,
                                         info.fsize);
                        }
                    }
                    fuzz::FatReader r = reader();
                    std::string why;
                    std::vector<fuzz::FatEntry> es;
                    if (r.mount(why) && r.list(parent_of(target), es)) {
                        for (auto &e : es) {
                            std::fprintf(stderr, "reader lists %s attr %x size %u cluster %u raw", e.name.c_str(),
                                         e.attr, e.size, e.cluster);
                            for (uint8_t b : e.raw)
                                std::fprintf(stderr, " %02x", b);
                            std::fprintf(stderr, "\n");
                        }
                    }
                }
                finding("f_unlink's result",
                        target + ": " + std::to_string(res) + ", expected " + std::to_string(want));
            }
        } else if (!disk_failed && res == FR_OK) {
            finding("f_unlink's result", target + " removed, but the disk has no such entry or it is no 8.3 name");
        }
        if (!had_file && !had_dir) {
            // Nothing to remove, or a name the module does not take: the volume as it was.
            auto was = expected.find(target);
            bool listed = was != expected.end();
            std::vector<uint8_t> old = listed ? was->second : std::vector<uint8_t>{};
            compare(settle("f_unlink"), target, "f_unlink of a missing or unnamable",
                    [&](bool present, const std::vector<uint8_t> &bytes) { return present == listed && bytes == old; });
            return;
        }
        std::vector<uint8_t> old = expected[key];
        compare(settle("f_unlink"), key, "f_unlink of", [&](bool present, const std::vector<uint8_t> &bytes) {
            if (res == FR_OK) {
                return !present;
            }
            return (present && bytes == old) || (disk_failed && !present);
        });
    }

    void op_list(const std::string &dir)
    {
        DIR dj;
        bool disk_failed;
        FRESULT res = call([&] { return f_opendir(&dj, dir.empty() ? "/" : dir.c_str()); }, disk_failed);
        FRESULT opened = res;
        std::vector<FILINFO> seen;
        bool any_failure = disk_failed;
        if (res == FR_OK) {
            for (unsigned i = 0; i < kMaxListing; i++) {
                FILINFO info;
                res = call([&] { return f_readdir(&dj, &info); }, disk_failed);
                any_failure = any_failure || disk_failed;
                if (res != FR_OK || info.fname[0] == 0) {
                    break;
                }
                seen.push_back(info);
            }
        }
        if (!strict || open || any_failure) {
            return;
        }
        fuzz::FatReader r = reader();
        std::string why;
        std::vector<fuzz::FatEntry> entries;
        if (!r.mount(why)) {
            finding("the volume is gone", why);
        }
        if (!r.list(dir, entries)) {
            // Removed by an earlier step: the module must not find it either.
            if (opened == FR_OK) {
                finding("listing a directory", dir + " opened, but the disk has no such directory");
            }
            return;
        }
        if (res != FR_OK) {
            finding("listing a directory", dir + ": " + std::to_string(res));
        }
        if (seen.size() != entries.size()) {
            finding("listing a directory", dir + ": " + std::to_string(seen.size()) + " entries, the disk has " +
                                               std::to_string(entries.size()));
        }
        for (size_t i = 0; i < seen.size(); i++) {
            const fuzz::FatEntry &e = entries[i];
            // The listing's names end at a zero byte; one inside a name ends it there.
            if (e.name.c_str() != std::string(seen[i].fname) || e.attr != seen[i].fattrib || e.size != seen[i].fsize) {
                finding("listing a directory",
                        dir + ": entry " + std::to_string(i) + " is " + seen[i].fname + ", the disk has " + e.name);
            }
        }
    }

    void run_ops(Input &in)
    {
        fuzz::SparseDisk &d = fuzz::disk();
        for (unsigned n = 0; n < kMaxOps && !in.empty(); n++) {
            uint8_t op = in.byte();
            if (trace) {
                std::fprintf(stderr, "op %u, %s, files:", op % 11, open ? ("open " + path).c_str() : "none open");
                for (const auto &[p, b] : expected) {
                    std::fprintf(stderr, " %s", p.c_str());
                }
                std::fprintf(stderr, "\n");
            }
            switch (op % 11) {
            case 0: {
                const std::string &p = names[in.byte() % names.size()];
                op_open(p, in.byte());
                break;
            }
            case 1: {
                unsigned length = in.word() % kMaxWrite + 1;
                op_write(length, in.byte());
                break;
            }
            case 2: op_read(in.word() % kMaxWrite + 1); break;
            case 3: op_close(false); break;
            case 4: op_close(true); break;
            case 5: op_unlink(names[in.byte() % names.size()]); break;
            case 6: op_list(dirs[in.byte() % dirs.size()]); break;
            case 7: {
                uint8_t kind = in.byte();
                unsigned count = in.byte() % 64 + 1;
                if (kind % 3 == 0) {
                    d.fail_read_in = count;
                } else if (kind % 3 == 1) {
                    d.fail_write_in = count;
                } else {
                    d.fail_all_writes = true;
                }
                break;
            }
            case 8:
                d.fail_read_in = d.fail_write_in = 0;
                d.fail_all_writes = false;
                break;
            case 9:
                // The card taken out and put back: the next call mounts again. An open file is
                // lost with what it had not written, so the volume may be left inconsistent.
                d.initialised = false;
                if (open) {
                    open = false;
                    strict = false;
                }
                break;
            case 10:
                // A file left open at the end is closed; so is one that is open here.
                op_close(false);
                break;
            }
        }
        op_close(false);
        if (strict) {
            compare(settle("the last operation"), "", "the end",
                    [](bool, const std::vector<uint8_t> &) { return true; });
        }
    }
};

} // namespace

// A short allocation history and a smaller quarantine: the checks allocate much, and with the
// defaults recording and recycling that memory costs more than the module's run.
extern "C" const char *__asan_default_options() { return "malloc_context_size=8:quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t sectors = in.dword() & 0x1FFFF;
    fuzz::SparseDisk &d = fuzz::disk();
    d.reset(sectors < 16 ? 16 : sectors);
    unsigned chunks = in.byte();
    for (unsigned i = 0; i < chunks && !in.empty(); i++) {
        uint32_t offset = in.dword();
        uint16_t length = in.word();
        size_t n = length < in.n ? length : in.n;
        d.store(offset, in.p, n);
        in.p += n;
        in.n -= n;
    }
    static Run *run = nullptr;
    delete run;
    run = new Run{};
    run->setup();
    if (trace) {
        std::fprintf(stderr, "FAT fuzzer: %s run, %zu files and directories\n", run->strict ? "strict" : "loose",
                     run->expected.size());
    }
    f_mount(0, &run->fs);
    run->run_ops(in);
    f_mount(0, nullptr);
    return 0;
}
