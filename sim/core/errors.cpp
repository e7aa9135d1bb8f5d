/*
 * Formats messages and keeps the model-error list, in which messages_ and counts_ run in parallel:
 * entry i of one belongs to entry i of the other, so they must grow and be cleared together.
 */
#include "sim/core/errors.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring pass uses up its va_list, so it works on a copy and leaves the original for
    // the pass that writes.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    }
    va_end(args);
    return text;
}

void ModelErrors::add(std::string message)
{
    ++total_;
    // Comes before the search, which returns early on a repeat, and before the message is moved
    // into the list.
    if (listener_) [[unlikely]] {
        listener_(message);
    }
    for (size_t i = 0; i < messages_.size(); ++i) {
        if (messages_[i] == message) {
            ++counts_[i];
            return;
        }
    }
    messages_.push_back(std::move(message));
    counts_.push_back(1);
}

bool ModelErrors::contains(const std::string &text) const
{
    for (const auto &message : messages_) {
        if (message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string ModelErrors::lines(const std::string &prefix) const
{
    std::string text;
    for (const auto &message : messages_) {
        text += prefix + message + "\n";
    }
    return text;
}

void ModelErrors::clear()
{
    messages_.clear();
    counts_.clear();
    total_ = 0;
}

} // namespace sim
