// The text an observer produces, gathered in a buffer and handed on in large pieces: camsim
// writes them to the file the option names, a test keeps the whole text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sim {

class ObserverOutput {
public:
    static constexpr size_t kPiece = 256 * 1024;

    // `drain` takes each piece; without one the text stays whole in text().
    explicit ObserverOutput(std::function<void(std::string_view)> drain = {}) : drain_(std::move(drain))
    {
        buffer_.reserve(drain_ ? kPiece + 4096 : 0);
    }

    std::string &buffer() { return buffer_; }
    // After appending: hands the buffer on once it holds a piece.
    void written()
    {
        if (buffer_.size() >= kPiece && drain_) {
            hand_on();
        }
    }
    // Hands on what is left (at the end of the output).
    void flush()
    {
        if (drain_ && !buffer_.empty()) {
            hand_on();
        }
    }
    const std::string &text() const { return buffer_; }

private:
    void hand_on()
    {
        drain_(buffer_);
        buffer_.clear();
    }

    std::function<void(std::string_view)> drain_;
    std::string buffer_;
};

} // namespace sim
