// The SD card's image file: the card model's blocks kept in a file on the host.
//
// A user's image must never be lost or damaged: an existing file is opened as it is (never
// truncated, resized or formatted), locked so that a second simulator cannot write it at the
// same time, every block the card accepts is written to the file at once, and the file is
// flushed to the disk when the simulator ends. A missing or unreadable file is refused.
//
// An image the user may not write is opened for reading only and never written, whoever runs
// camsim: one without any write permission bit (chmod a-w; root included, who could write it
// anyway), or one the system refuses to open for writing (another user's, a read-only file
// system). The card in the slot is then write-protected (sim::CardConfig::write_protected).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/parts/sdcard/block_store.h"
#include "sim/parts/sdcard/sd_card.h"

namespace camsim {

class CardImage final : public sim::BlockStore {
public:
    // Opens an existing image for reading and writing, or for reading only (see above); nullptr
    // with `error` set when it cannot.
    static std::unique_ptr<CardImage> open(const std::string &path, std::string &error);
    ~CardImage() override;

    uint64_t blocks() const override { return blocks_; }
    bool read(uint64_t block, uint8_t *data) override;
    bool write(uint64_t block, const uint8_t *data) override;
    // Flushes what was written to the disk; false when the system reports a failure, now or at
    // an earlier write.
    bool flush();
    // The first failure the system reported, with its reason ("block 2048: No space left on
    // device"); empty while there was none.
    const std::string &failure() const { return failure_; }

    const std::string &path() const { return path_; }
    // Opened for reading only: the card is write-protected, and write() refuses every block.
    bool read_only() const { return read_only_; }

private:
    CardImage(int fd, std::string path, uint64_t blocks, bool read_only)
        : fd_(fd), path_(std::move(path)), blocks_(blocks), read_only_(read_only)
    {
    }
    void fail(const std::string &what);

    int fd_;
    std::string path_;
    uint64_t blocks_;
    bool read_only_;
    std::string failure_;
};

// Whether a card of `kind` can hold the image (sim::SdCard::max_blocks): a standard-capacity
// card of 8 GiB does not exist, and its byte addresses would wrap at 4 GiB. False with `error`
// giving the image's size and the kind's limit.
bool card_holds(const CardImage &image, sim::CardKind kind, std::string &error);

// Reads `size` bytes at `offset` of an open file whole, through short reads and interruptions;
// false on an error or the end of the file.
bool read_whole(int fd, uint64_t offset, uint8_t *out, size_t size);

} // namespace camsim
