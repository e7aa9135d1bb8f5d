/*
 * Reads, writes and copies image files while skipping their runs of zeros. The functions open a
 * File, which closes its descriptor on scope exit and turns failed system calls into exceptions
 * carrying the errno text. Writing leaves out zero chunks and copying asks the file system where
 * the data lies; both then set the final length, since a hole at the end is not created by any
 * write.
 */
#include "tests/support/image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// The unit in which write_image looks for zeros, and the longest length all_zero can compare.
constexpr size_t kChunk = 4096;

// Reports errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const std::string &what, const std::string &path)
{
    throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

class File {
public:
    // The mode matters only when O_CREAT is among the flags. If the open fails, the constructor
    // throws and the destructor does not run, so no invalid descriptor is closed.
    File(const std::string &path, int flags) : path_(path), fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
        if (fd_ < 0) {
            fail("open", path);
        }
    }
    ~File() { ::close(fd_); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    int fd() const { return fd_; }
    uint64_t size() const
    {
        struct stat st;
        if (fstat(fd_, &st) != 0) {
            fail("look at", path_);
        }
        return static_cast<uint64_t>(st.st_size);
    }
    // Reads up to `length` bytes at `offset`: one pread, more only when the system returns less
    // than it was asked for (a single read(2) moves at most 2 GiB less a page).
    size_t read_at(uint8_t *data, size_t length, uint64_t offset) const
    {
        size_t done = 0;
        while (done < length) {
            ssize_t n = pread(fd_, data + done, length - done, static_cast<off_t>(offset + done));
            // A signal interrupted the call before it moved any data, so the same range is tried
            // again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                fail("read", path_);
            }
            // End of file: the short count goes back to the caller, which cuts its buffer to it.
            if (n == 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        return done;
    }
    void write_at(const uint8_t *data, size_t length, uint64_t offset) const
    {
        size_t done = 0;
        while (done < length) {
            ssize_t n = pwrite(fd_, data + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                fail("write", path_);
            }
            done += static_cast<size_t>(n);
        }
    }
    void resize(uint64_t size) const
    {
        if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            fail("resize", path_);
        }
    }

private:
    std::string path_;
    int fd_;
};

// By memcmp, which the C library does a vector at a time, whatever the build's optimisation.
bool all_zero(const uint8_t *data, size_t length)
{
    static const uint8_t zeros[kChunk] = {};
    return std::memcmp(data, zeros, length) == 0;
}

} // namespace

std::vector<uint8_t> read_image(const std::string &path)
{
    File file(path, O_RDONLY);
    std::vector<uint8_t> bytes(file.size());
    bytes.resize(file.read_at(bytes.data(), bytes.size(), 0));
    return bytes;
}

std::vector<uint8_t> read_image_range(const std::string &path, uint64_t offset, size_t length)
{
    File file(path, O_RDONLY);
    std::vector<uint8_t> bytes(length);
    bytes.resize(file.read_at(bytes.data(), length, offset));
    return bytes;
}

void write_image(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // O_TRUNC is needed for the result to be right: skipped chunks are never written, so old
    // contents would show through there.
    File file(path, O_WRONLY | O_CREAT | O_TRUNC);
    // Runs of chunks that hold something are written in one call each.
    size_t run = 0;
    // run is the start of data not yet written. With chunks data, data, zero, data, the zero chunk
    // at 8192 triggers a write of bytes 0 to 8191 and moves run to 12288, and the last chunk is
    // written after the loop.
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        size_t length = std::min(kChunk, bytes.size() - at);
        if (all_zero(&bytes[at], length)) {
            if (at > run) {
                file.write_at(&bytes[run], at - run, run);
            }
            run = at + length;
        }
    }
    if (bytes.size() > run) {
        file.write_at(&bytes[run], bytes.size() - run, run);
    }
    file.resize(bytes.size());
}

void copy_image_range(const std::string &from, uint64_t offset, uint64_t length, const std::string &to)
{
    File in(from, O_RDONLY);
    File out(to, O_WRONLY | O_CREAT | O_TRUNC);
    uint64_t size = in.size();
    // Compares length with what is left after offset, so a huge length cannot overflow the sum. An
    // offset at or past the end gives an empty range.
    uint64_t end = offset >= size ? offset : offset + std::min(length, size - offset);
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t at = offset; at < end;) {
        // Jumps to the next data at or after at. If that lies beyond end, the inner loop copies
        // nothing and the outer loop ends.
        off_t data = lseek(in.fd(), static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break; // holes to the end
        }
        if (data < 0) {
            fail("read", from);
        }
        uint64_t start = static_cast<uint64_t>(data);
        off_t hole = lseek(in.fd(), data, SEEK_HOLE);
        // If the end of the data cannot be found, the rest of the range is treated as data.
        uint64_t stop = std::min(end, hole < 0 ? end : static_cast<uint64_t>(hole));
        for (at = start; at < stop;) {
            size_t n = in.read_at(buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), stop - at)), at);
            if (n == 0) {
                break;
            }
            // Positions shift down by offset: with offset 1048576, data found at 1052672 lands at
            // 4096.
            out.write_at(buffer.data(), n, at - offset);
            at += n;
        }
        // Moves past the stretch even if the read ended early, so a file that shrinks meanwhile
        // cannot keep the loop running.
        at = std::max(at, stop);
    }
    out.resize(end > offset ? end - offset : 0);
}

uint64_t allocated_bytes(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        fail("look at", path);
    }
    // st_blocks counts units of 512 bytes whatever the file system's block size, so a sparse file
    // can give less than its length.
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

} // namespace test_support
