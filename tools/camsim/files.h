// The files a camsim run reads and the ones it writes.
//
// A run reads the SD card image, the camera picture and the script, and writes screenshots
// (--screenshot, the script's screenshot command) and statistics (--stats). An output that is
// one of the inputs (the same file by device and inode: the same name, a symbolic or a hard link)
// is refused, so that a slip on the command line never turns the user's card image into a
// picture: checked before the run starts, and again when the file is written, in case the name
// has come to lead elsewhere meanwhile. Outputs are written by imageio::write_file, so a failed
// write leaves what was there before and removes nothing camsim did not make.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace camsim {

struct Options;
struct Script;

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

// The inputs of a run: the card image at `card_image` (empty for none), the camera picture and
// the script its options name.
InputFiles inputs_of(const Options &options, const std::string &card_image);
// Why one of the outputs of a run (--screenshot, --stats, the script's screenshots) must not be
// written, naming the option or the script's line; empty when none is an input.
std::string refused_output(const Options &options, const Script &script, const InputFiles &inputs);

// Writes an output file. An error text naming the file (empty on success): the input it is,
// or the system's reason the write failed.
std::string write_output(const std::string &path, std::string_view data, const InputFiles &inputs);

// Reads the whole of an input file that holds text (a script). False with `error` set to
// "cannot read WHAT 'PATH': reason" when it cannot: a directory, a file that is not there or
// not readable, a read that fails.
bool read_input(const std::string &what, const std::string &path, std::string &text, std::string &error);

} // namespace camsim
