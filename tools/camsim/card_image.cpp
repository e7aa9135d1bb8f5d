/*
 * Opens an existing image file as the card's block store and moves single blocks to and from it.
 * open() checks the path, opens it, checks the descriptor it got and locks it before an object
 * exists, so the other methods work on a regular file of at least one block. Reads and writes use
 * explicit offsets, so no file position is shared. A system failure in write() or flush() goes
 * through fail() into failure_, which flush() then reports.
 */
#include "tools/camsim/card_image.h"

#include "tools/camsim/files.h"
#include "tools/camsim/words.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace camsim {
namespace {

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

} // namespace

std::unique_ptr<CardImage> CardImage::open(const std::string &path, std::string &error)
{
    const std::string name = quoted_file(path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = system_error("cannot open the SD card image " + name);
        return nullptr;
    }
    // Looked at before it is opened: a read-only FIFO would hold the open until a writer came.
    if (std::string reason = unusable_input(path, 0); !reason.empty()) {
        error = "cannot open the SD card image " + name + ": " + reason;
        return nullptr;
    }
    // The mode bits say it, not access(2): root may write anything, and would write an image
    // its user made read-only.
    bool read_only = (st.st_mode & 0222) == 0;
    int fd = -1;
    if (!read_only) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // Only a refusal of write access leads to the read-only open below. With any other error
        // fd stays -1, and errno still holds the reason for the message.
        read_only = fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
    }
    if (read_only) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) {
        error = system_error("cannot open the SD card image " + name);
        return nullptr;
    }
    // This fills st afresh from the descriptor: the path may name another file since the first
    // stat, and the size used below must be that of the file opened.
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
    // The lock goes with the descriptor, so the flush comes first, while the image is still held.
    // Its result is dropped here; a caller who needs it calls flush() beforehand.
    flush();
    close(fd_);
}

void CardImage::fail(const std::string &what)
{
    // Later failures often follow from the first, so only the first is kept. errno must still be
    // that of the failed call.
    if (failure_.empty()) {
        failure_ = what + ": " + std::strerror(errno);
    }
}

bool CardImage::read(uint64_t block, uint8_t *data)
{
    // blocks_ counts whole blocks: in a file of 1300 bytes blocks 0 and 1 pass, and the 276 bytes
    // after them are out of reach.
    if (block >= blocks_) {
        return false;
    }
    return read_whole(fd_, block * kBlockSize, data, kBlockSize);
}

bool read_whole(int fd, uint64_t offset, uint8_t *out, size_t size)
{
    // If 200 of 512 bytes at offset 1024 arrive, the next pread asks for 312 at 1224. On false,
    // `out` may be partly filled.
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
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
                // A return of 0 sets no errno, and fail() would otherwise report a stale one.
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
    // Not just the fsync result: after one failed write this stays false, even when the fsync
    // succeeds.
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
    // The product is taken before the shift: 67108864 blocks of 512 bytes are 34359738368 bytes,
    // which gives 32.
    uint64_t gib = limit * sim::BlockStore::kBlockSize >> 30;
    error = "the SD card image " + quoted_file(image.path()) + " holds " +
            std::to_string(image.blocks() * sim::BlockStore::kBlockSize) + " bytes: " + card + " holds at most " +
            std::to_string(gib) + " GiB (" + std::to_string(limit * sim::BlockStore::kBlockSize) + " bytes)" +
            (kind == sim::CardKind::sdhc ? "; larger cards are not simulated"
                                         : "; --sd-type sdhc takes images of up to 32 GiB");
    return false;
}

} // namespace camsim
