// The text an observer produces, gathered in a buffer and handed on in large pieces: camsim
// writes them to the file the option names, a test keeps the whole text.
//
// An observer writes a line straight into the buffer: room() gives a pointer with space for
// the most the line can take, commit() says where it ended. The buffer is sized once and kept,
// so that a fact costs no allocation, no bounds check per character and no call per piece of
// a line (a capture of a save has some 40 million lines).
#pragma once

#include <algorithm>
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
        if (drain_) {
            buffer_.resize(kPiece + kSlack);
        }
    }

    // Space for `n` more bytes, to be followed by commit().
    char *room(size_t n)
    {
        if (buffer_.size() - size_ < n) {
            buffer_.resize(std::max(2 * buffer_.size(), size_ + std::max(n, kSlack)));
        }
        return buffer_.data() + size_;
    }
    // The bytes up to `end` (in the room given last) are written; hands the buffer on once it
    // holds a piece.
    void commit(const char *end)
    {
        size_ = static_cast<size_t>(end - buffer_.data());
        if (size_ >= kPiece && drain_) {
            hand_on();
        }
    }
    void append(std::string_view text)
    {
        char *p = room(text.size());
        std::copy(text.begin(), text.end(), p);
        commit(p + text.size());
    }
    // Hands on what is left (at the end of the output).
    void flush()
    {
        if (drain_ && size_ != 0) {
            hand_on();
        }
    }
    // The whole text (without a drain).
    const std::string &text() const
    {
        buffer_.resize(size_);
        return buffer_;
    }

private:
    // Room kept past a piece, for the line that fills it.
    static constexpr size_t kSlack = 4096;

    void hand_on()
    {
        drain_(std::string_view(buffer_.data(), size_));
        size_ = 0;
    }

    std::function<void(std::string_view)> drain_;
    mutable std::string buffer_; // its first size_ bytes are the text not yet handed on
    size_t size_ = 0;
};

} // namespace sim
