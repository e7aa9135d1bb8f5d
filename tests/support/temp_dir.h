// A directory of a test's own for the files it makes.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// Made by mkdtemp under the system's temporary directory: a name nobody else holds, with room for
// this user alone, so that tests running side by side (and anyone else on the machine) never
// share or pre-empt each other's files; removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "camera-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // The path of `name` inside it.
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    // A path inside it that no earlier call gave: stem-0, stem-1 and so on.
    std::string fresh(const std::string &stem) { return *this / (stem + "-" + std::to_string(counter_++)); }

private:
    std::filesystem::path path_;
    unsigned counter_ = 0;
};

} // namespace test_support
