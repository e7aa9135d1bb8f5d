// The model-error list: every access or protocol step that a model does not expect is recorded
// here instead of being silently accepted, so that tests can assert that the firmware used the
// hardware as the hardware demands (and that a deliberately wrong use is caught).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// printf-style formatting into a std::string (the models' messages name addresses in hex).
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

class ModelErrors {
public:
    // Records one error. A message repeated word for word is kept once, with a count, so that a
    // firmware loop repeating the same misuse cannot flood the list.
    void add(std::string message);

    // The distinct messages in the order they first occurred.
    const std::vector<std::string> &messages() const { return messages_; }
    // How often the message at index i occurred.
    uint64_t count(size_t i) const { return counts_.at(i); }
    uint64_t total() const { return total_; }
    bool empty() const { return messages_.empty(); }
    // The distinct messages, each on a line of its own after `prefix`: the one way the list is
    // printed, in camsim's report and in test failures.
    std::string lines(const std::string &prefix = "") const;
    // True if any recorded message contains `text`.
    bool contains(const std::string &text) const;
    void clear();

    // Told of every error as it is added, repeats included (a trace puts them in its stream).
    void on_add(std::function<void(const std::string &)> listener) { listener_ = std::move(listener); }

private:
    std::function<void(const std::string &)> listener_;
    std::vector<std::string> messages_;
    std::vector<uint64_t> counts_;
    uint64_t total_ = 0;
};

} // namespace sim
