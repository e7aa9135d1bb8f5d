/*
 * Decides which files may be read or written, and does the reading and writing of whole files. An
 * input is judged by its type and size, in read_input() both before and after it is opened.
 * Outputs are compared with the inputs by device and inode: inputs_of() collects the inputs,
 * refused_output() checks the output names known from the options and the script, and
 * write_output() checks again at the write itself. The functions that return a string give the
 * reason for a refusal, and an empty one when there is none.
 */
#include "tools/camsim/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tools/camsim/options.h"
#include "tools/camsim/script.h"
#include "tools/camsim/words.h"
#include "tools/imageio/output_file.h"

namespace camsim {

namespace {

std::string mib_text(uint64_t bytes)
{
    // Whole MiB are rounded down: 1048575 stays "1048575 bytes", while 1572864 becomes "1 MiB".
    if (bytes < (1u << 20)) {
        return std::to_string(bytes) + " bytes";
    }
    return std::to_string(bytes >> 20) + " MiB";
}

// What unusable_input says of a file once looked at.
std::string unusable(const struct stat &st, uint64_t max_bytes)
{
    if (S_ISDIR(st.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        const char *kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "something";
        return std::string(kind) + ", not a regular file";
    }
    // A max_bytes of 0 means no limit, as CardImage::open asks for; a file of exactly max_bytes
    // passes.
    if (max_bytes != 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
        return "it holds " + mib_text(static_cast<uint64_t>(st.st_size)) + ", more than the " + mib_text(max_bytes) +
               " camsim takes";
    }
    return {};
}

} // namespace

std::string unusable_input(const std::string &path, uint64_t max_bytes)
{
    struct stat st;
    // stat follows links, so a link is judged by its target. Nothing is opened, so a FIFO or
    // device is not disturbed by the look.
    if (::stat(path.c_str(), &st) != 0) {
        return std::strerror(errno);
    }
    return unusable(st, max_bytes);
}

void InputFiles::add(const std::string &what, const std::string &path)
{
    struct stat st;
    // The identity is taken now, so an input must exist when it is added; a path that stat cannot
    // reach is left out.
    if (::stat(path.c_str(), &st) == 0) {
        inputs_.push_back({what, path, st.st_dev, st.st_ino});
    }
}

std::string InputFiles::refusal(const std::string &path) const
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return {}; // nothing there yet, or a link to nothing: no input
    }
    return refusal(path, st.st_dev, st.st_ino);
}

std::string InputFiles::refusal(const std::string &path, dev_t device, ino_t inode) const
{
    for (const Input &input : inputs_) {
        // Inode numbers are unique only within one file system, hence both fields. Unlike a
        // comparison of names, this also catches hard links, symbolic links and other spellings
        // such as ./NAME.
        if (input.device == device && input.inode == inode) {
            // The input's own path is added only when it is spelled differently from the output's.
            std::string which = path == input.path ? "" : " " + quoted_file(input.path);
            return quoted_file(path) + " is " + input.what + which + ": camsim never writes over a file it reads";
        }
    }
    return {};
}

InputFiles inputs_of(const Options &options, const std::string &card_image)
{
    InputFiles inputs;
    if (!card_image.empty()) {
        inputs.add("the SD card image", card_image);
    }
    if (!options.elf_file.empty()) {
        inputs.add("the board image", options.elf_file);
        inputs.add("the ROM image", options.rom());
    }
    // "pattern" is taken as a word here, not as a file name, so there is nothing to protect.
    if (options.camera != "pattern") {
        inputs.add("the camera picture", options.camera); // a clip or a capture device too
    }
    if (!options.script_file.empty()) {
        inputs.add("the script", options.script_file);
    }
    return inputs;
}

std::string refused_output(const Options &options, const Script &script, const InputFiles &inputs)
{
    // Each pair is where the output was asked for and its file. Those from the options come first,
    // so a clash among them is reported before one in the script.
    std::vector<std::pair<std::string, std::string>> outputs = options.outputs();
    for (const auto &[line, file] : script.outputs) {
        // The command's name as the line has it: screenshot, or record.
        std::string verb = "screenshot";
        for (const ScriptCommand &command : script.commands) {
            // The spaces on both sides keep a file name such as record.avi from matching.
            if (command.line == line && command.text.find(" record ") != std::string::npos) {
                verb = "record";
            }
        }
        outputs.push_back({script.name + ":" + std::to_string(line) + ": " + verb, file});
    }
    for (const auto &[where, file] : outputs) {
        std::string refused = file.empty() ? std::string() : inputs.refusal(file);
        if (!refused.empty()) {
            return where + ": " + refused;
        }
    }
    return {};
}

std::string write_output(const std::string &path, std::string_view data, const InputFiles &inputs)
{
    // Files and links may have changed since any earlier check, so the path is looked up anew for
    // each write.
    std::string refused = inputs.refusal(path);
    if (!refused.empty()) {
        return refused;
    }
    std::string failure;
    if (!imageio::write_file(path, data, failure)) {
        return "cannot write " + quoted_file(path) + ": " + failure;
    }
    return {};
}

bool read_input(const std::string &what, const std::string &path, uint64_t max_bytes, std::string &text,
                std::string &error)
{
    auto refuse = [&](const std::string &reason) {
        error = "cannot read " + what + " " + quoted_file(path) + ": " + reason;
        return false;
    };
    // The code is passed by value, because the close() before some of these calls may change
    // errno.
    auto fail = [&](int code) { return refuse(std::strerror(code)); };
    if (std::string reason = unusable_input(path, max_bytes); !reason.empty()) {
        return refuse(reason);
    }
    // Not blocking: should a FIFO have taken the name since it was looked at, the open does not
    // wait for a writer, and the look at what was opened refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (std::string reason = unusable(st, max_bytes); !reason.empty()) {
        ::close(fd);
        return refuse(reason);
    }
    // Cleared only once the file has passed: an earlier refusal leaves the caller's text as it
    // was, a later one may leave part of the file in it.
    text.clear();
    char buffer[65536];
    for (;;) {
        // The size seen by fstat is no promise, as the file may grow while it is read. With a
        // limit of 100000, reads of 65536 and 34464 bytes still pass, and one byte more is
        // refused. A limit of 0 does not lift the check here, as it does in unusable().
        if (text.size() > max_bytes) {
            ::close(fd);
            return refuse("it has grown past the " + mib_text(max_bytes) + " camsim takes");
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int code = errno;
            ::close(fd);
            return fail(code);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

} // namespace camsim
