// The files a camsim run reads and the ones it writes.
//
// A run reads the board image and its ROM, the SD card image, the camera picture and the
// script, and writes screenshots (--screenshot, the script's screenshot command) and
// statistics (--stats). Every input must be a regular file of a sane size: a directory, a
// device such as /dev/zero, or a FIFO nobody writes would make a reader fail late, read
// without end or wait for ever, so each is looked at (never opened) before anything reads it.
// An output that is one of the inputs (the same file by device and inode: the same name, a
// symbolic or a hard link) is refused, so that a slip on the command line never turns the
// user's card image into a picture: checked before the run starts (refused_output, over
// Options::outputs()), and again when the file is written (write_output, or
// InputFiles::refusal just before a file written bit by bit is opened), in case the name has
// come to lead elsewhere meanwhile. Outputs are written by imageio::write_file, so a failed
// write leaves what was there before and removes nothing camsim did not make.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace camsim {

struct Options;
struct Script;

// The most camsim reads of an input it takes whole: a board image or ROM with its debug
// information is a few MB, a script a few kB, a picture at the largest size taken
// (imageio::kMaxPictureSide) under 256 MiB even stored uncompressed.
constexpr uint64_t kMaxImageFileBytes = 64ull << 20;
constexpr uint64_t kMaxScriptBytes = 16ull << 20;
constexpr uint64_t kMaxPictureFileBytes = 256ull << 20;
// A clip for the camera: hours of video, but not a device's endless stream.
constexpr uint64_t kMaxClipFileBytes = 64ull << 30;

// Why the file at `path` cannot be an input, empty when it can: the system's reason it cannot
// be looked at, "Is a directory", "a FIFO, not a regular file" (and the like for devices and
// sockets), or its size past `max_bytes` (0: any size). Looks without opening, so that a FIFO
// never blocks and a device is never read.
std::string unusable_input(const std::string &path, uint64_t max_bytes);

class InputFiles {
public:
    // `what` names the input in messages ("the SD card image"). A path that cannot be looked
    // at is not recorded: nothing can be written over it through another name either.
    void add(const std::string &what, const std::string &path);

    // Why `path` must not be written, empty when it may be.
    std::string refusal(const std::string &path) const;
    // The same for the file at `path` that is open already, by its device and inode.
    std::string refusal(const std::string &path, dev_t device, ino_t inode) const;

private:
    struct Input {
        std::string what;
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::vector<Input> inputs_;
};

// The inputs of a run: the card image at `card_image` (empty for none), and the board image, its
// ROM, the camera picture and the script its options name.
InputFiles inputs_of(const Options &options, const std::string &card_image);
// Why one of the outputs of a run (Options::outputs(), the script's screenshots) must not be
// written, naming the option or the script's line; empty when none is an input.
std::string refused_output(const Options &options, const Script &script, const InputFiles &inputs);

// Writes an output file. An error text naming the file (empty on success): the input it is,
// or the system's reason the write failed.
std::string write_output(const std::string &path, std::string_view data, const InputFiles &inputs);

// Reads the whole of an input file that holds text (a script), of at most `max_bytes`. False
// with `error` set to "cannot read WHAT 'PATH': reason" when it cannot: not a regular file
// (unusable_input), a file that is not there or not readable, too large, a read that fails.
bool read_input(const std::string &what, const std::string &path, uint64_t max_bytes, std::string &text,
                std::string &error);

} // namespace camsim
