#include "tools/imageio/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace imageio {

namespace {

std::string reason(int error) { return std::strerror(error); }

// All of `data` to `fd`; 0 or the errno of the failure.
int write_all(int fd, std::string_view data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Into what is there (a device, a pipe), as it is: nothing made, truncated or removed.
bool write_into(const std::string &path, std::string_view data, std::string &error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    int failure = write_all(fd, data);
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) {
        failure = errno;
    }
    if (failure != 0) {
        error = reason(failure);
        return false;
    }
    return true;
}

// A new file beside `target`, renamed onto it once complete. `replaced` is the file there
// now, if any.
bool write_beside(const std::string &target, const struct stat *replaced, std::string_view data, std::string &error)
{
    std::filesystem::path where(target);
    std::string name = where.filename().string();
    std::string dir = where.parent_path().string();
    if (dir.empty()) {
        dir = ".";
    }
    // Hidden, and short enough for the file system however long the name is.
    std::string temporary = dir + "/." + name.substr(0, 200) + ".XXXXXX";
    std::vector<char> templ(temporary.begin(), temporary.end());
    templ.push_back(0);
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    temporary = templ.data();

    mode_t mode;
    if (replaced != nullptr) {
        mode = replaced->st_mode & 0777;
        if (replaced->st_uid != ::geteuid() || replaced->st_gid != ::getegid()) {
            // The file stays its owner's where the system lets us; where not, it is ours.
            [[maybe_unused]] int ignored = ::fchown(fd, replaced->st_uid, replaced->st_gid);
        }
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int failure = ::fchmod(fd, mode) != 0 ? errno : 0;
    if (failure == 0) {
        failure = write_all(fd, data);
    }
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str()); // ours: made above, never renamed
        error = reason(failure);
        return false;
    }
    return true;
}

} // namespace

bool write_file(const std::string &path, std::string_view data, std::string &error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = reason(errno);
            return false;
        }
        // Nothing there, or a link that leads nowhere: a new file takes the name.
        return write_beside(path, nullptr, data, error);
    }
    if (S_ISDIR(st.st_mode)) {
        error = reason(EISDIR);
        return false;
    }
    if (S_ISBLK(st.st_mode)) {
        // A disk: writing into it would destroy what it holds.
        error = "it is a block device";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        return write_into(path, data, error);
    }
    // A file the user could not write is not replaced behind their back.
    if (::access(path.c_str(), W_OK) != 0) {
        error = reason(errno);
        return false;
    }
    struct stat link;
    std::string target = path;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::canonical(path, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        target = resolved.string();
    }
    return write_beside(target, &st, data, error);
}

} // namespace imageio
