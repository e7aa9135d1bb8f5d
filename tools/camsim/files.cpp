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

void InputFiles::add(const std::string &what, const std::string &path)
{
    struct stat st;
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
        if (input.device == device && input.inode == inode) {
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
    std::vector<std::pair<std::string, std::string>> outputs = {
        {"--screenshot", options.screenshot_file}, {"--stats", options.stats_file}, {"--record", options.record_file}};
    for (const auto &[line, file] : script.outputs) {
        // The command's name as the line has it: screenshot, or record.
        std::string verb = "screenshot";
        for (const ScriptCommand &command : script.commands) {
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

bool read_input(const std::string &what, const std::string &path, std::string &text, std::string &error)
{
    auto fail = [&](int code) {
        error = "cannot read " + what + " " + quoted_file(path) + ": " + std::strerror(code);
        return false;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(EISDIR);
    }
    text.clear();
    char buffer[65536];
    for (;;) {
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
