#include "tools/camsim/card_image.h"

#include "tools/camsim/words.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char **environ;

namespace camsim {
namespace {

constexpr uint32_t kDefaultKib = 64 * 1024;

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// mkfs.fat lives in /usr/sbin, which a plain user's PATH may lack.
std::string mkfs_program()
{
    for (const char *path : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "mkfs.fat";
}

} // namespace

std::unique_ptr<CardImage> CardImage::open(const std::string &path, std::string &error)
{
    const std::string name = quoted_file(path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = system_error("cannot open the SD card image " + name);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        error = system_error("cannot open the SD card image " + name);
        return nullptr;
    }
    // The mode bits say it, not access(2): root may write anything, and would write an image
    // its user made read-only.
    bool read_only = (st.st_mode & 0222) == 0;
    int fd = -1;
    if (!read_only) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        read_only = fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
    }
    if (read_only) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) {
        error = system_error("cannot open the SD card image " + name);
        return nullptr;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the SD card image " + name + " is not a regular file";
        close(fd);
        return nullptr;
    }
    if (st.st_size < static_cast<off_t>(kBlockSize)) {
        error = "the SD card image " + name + " holds less than one 512-byte block";
        close(fd);
        return nullptr;
    }
    // Readers may share an image; a writer has it alone.
    if (flock(fd, (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        error = "the SD card image " + name + " is in use by another program";
        close(fd);
        return nullptr;
    }
    // A size that is not a whole number of blocks: the tail is left alone, never cut off.
    return std::unique_ptr<CardImage>(
        new CardImage(fd, path, static_cast<uint64_t>(st.st_size) / kBlockSize, read_only));
}

CardImage::~CardImage()
{
    flush();
    close(fd_);
}

void CardImage::fail(const std::string &what)
{
    if (failure_.empty()) {
        failure_ = what + ": " + std::strerror(errno);
    }
}

bool CardImage::read(uint64_t block, uint8_t *data)
{
    if (block >= blocks_) {
        return false;
    }
    size_t done = 0;
    while (done < kBlockSize) {
        ssize_t n = pread(fd_, data + done, kBlockSize - done, static_cast<off_t>(block * kBlockSize + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CardImage::write(uint64_t block, const uint8_t *data)
{
    if (block >= blocks_ || read_only_) {
        return false;
    }
    size_t done = 0;
    while (done < kBlockSize) {
        ssize_t n = pwrite(fd_, data + done, kBlockSize - done, static_cast<off_t>(block * kBlockSize + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            fail("block " + std::to_string(block));
            return false; // the card answers with a write error
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CardImage::flush()
{
    if (!read_only_ && fsync(fd_) != 0) {
        fail("flushing it to the disk");
    }
    return failure_.empty();
}

bool card_holds(const CardImage &image, sim::CardKind kind, std::string &error)
{
    uint64_t limit = sim::SdCard::max_blocks(kind);
    if (image.blocks() <= limit) {
        return true;
    }
    const char *card = kind == sim::CardKind::sdhc    ? "an SDHC card"
                       : kind == sim::CardKind::sdsc  ? "an SDSC card"
                       : kind == sim::CardKind::sd_v1 ? "an SD version 1 card"
                       : kind == sim::CardKind::mmc   ? "an MMC card"
                                                      : "this card";
    uint64_t gib = limit * sim::BlockStore::kBlockSize >> 30;
    error = "the SD card image " + quoted_file(image.path()) + " holds " + std::to_string(image.blocks() * sim::BlockStore::kBlockSize) +
            " bytes: " + card + " holds at most " + std::to_string(gib) + " GiB (" +
            std::to_string(limit * sim::BlockStore::kBlockSize) + " bytes)" +
            (kind == sim::CardKind::sdhc ? "; larger cards are not simulated"
                                         : "; --sd-type sdhc takes images of up to 32 GiB");
    return false;
}

std::string default_card_image_path()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return std::string(cache) + "/camsim/sdcard.img";
    }
    const char *home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) {
        // No HOME in the environment: the account's home directory.
        const struct passwd *account = getpwuid(getuid());
        home = account != nullptr ? account->pw_dir : nullptr;
    }
    if (home != nullptr && home[0] != 0) {
        return std::string(home) + "/.cache/camsim/sdcard.img";
    }
    return "";
}

bool ensure_default_card_image(const std::string &path, bool &created, std::string &error)
{
    created = false;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        return true;
    }
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot make " + quoted_file(dir.string()) + ": " + ec.message();
        return false;
    }
    std::string temporary = path + ".making." + std::to_string(getpid());
    std::string program = mkfs_program();
    std::string size = std::to_string(kDefaultKib);
    // Arguments handed over as they are, no shell in between.
    std::vector<std::string> args = {program, "-F", "32", "-n", "CAMSIM", "-C", temporary, size};
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::filesystem::remove(temporary, ec);
        error = "mkfs.fat could not make the default SD card image " + quoted_file(path) +
                (spawned != 0 ? std::string(": ") + std::strerror(spawned) : std::string());
        return false;
    }
    // Only a complete image gets the name; one that another simulator made meanwhile stays.
    bool linked = link(temporary.c_str(), path.c_str()) == 0;
    int link_error = errno;
    std::filesystem::remove(temporary, ec);
    if (!linked && link_error != EEXIST) {
        errno = link_error;
        error = system_error("cannot put the default SD card image at " + quoted_file(path));
        return false;
    }
    created = linked;
    return true;
}

} // namespace camsim
