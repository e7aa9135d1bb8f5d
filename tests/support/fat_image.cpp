/*
 * Makes FAT volumes by running mkfs.fat and keeps each as a byte vector in memory, which is the
 * master copy. To check or change one, the bytes go to a scratch file, fsck.fat or an mtools
 * command runs on it through the shell, and the file is removed; a change takes effect only when
 * the file is read back into the vector. Behind a partition table mtools is given the volume's
 * byte offset, while fsck.fat gets the volume cut out. The free functions taking a file name do
 * the same for an image already on disk.
 */
#include "tests/support/fat_image.h"

#include "tests/support/image_file.h"
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace test_support {
namespace {

// The unit of partition_start; multiplying by it gives the byte offset of the volume.
constexpr uint32_t kSector = 512;

// One scratch directory per test process, removed when the process ends.
TempDir &scratch()
{
    // Built on first use and destroyed at normal process exit, so scratch names must not be used
    // from other static destructors.
    static TempDir directory;
    return directory;
}

// Images go to the tools as sparse files and come back in one read (image_file.h).
void write_file(const std::string &path, const std::vector<uint8_t> &data) { write_image(path, data); }

std::vector<uint8_t> read_file(const std::string &path) { return read_image(path); }

// The tools live in /usr/sbin, which a plain user's PATH may lack.
std::string tool(const std::string &name)
{
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        std::string path = std::string(dir) + name;
        if (std::filesystem::exists(path)) {
            return path;
        }
    }
    // Found in none of the three: the bare name leaves the search to the shell's PATH.
    return name;
}

// mtools refuses images whose geometry it cannot derive unless told not to check.
const std::string kMtoolsEnv = "MTOOLS_SKIP_CHECK=1 ";

} // namespace

CommandResult run_command(const std::string &command)
{
    // Starts out as status -1, which is what the caller gets if popen fails.
    CommandResult result;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t n;
    // Reads to end of file before pclose, as closing the pipe early could kill a command still
    // writing. Appending by count keeps zero bytes in the output.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int status = pclose(pipe);
    // A command killed by a signal has no exit code and also reports -1, so it cannot pass for
    // status 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string shell_quote(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

FatImage FatImage::format(int fat_bits, uint32_t size_kib, const std::string &mkfs_options, uint32_t partition_start)
{
    std::string path = scratch().fresh("volume");
    // mkfs_options goes in unquoted so that the shell splits it into several options; the path is
    // quoted.
    std::string command = tool("mkfs.fat") + " -F " + std::to_string(fat_bits) + " " + mkfs_options;
    if (partition_start != 0) {
        // Records the sectors before the volume in its boot sector, so that it agrees with the
        // partition table written below.
        command += " -h " + std::to_string(partition_start);
    }
    command += " -C " + shell_quote(path) + " " + std::to_string(size_kib);
    CommandResult made = run_command(command);
    if (made.status != 0) {
        throw std::runtime_error("mkfs.fat failed: " + command + "\n" + made.output);
    }
    FatImage image;
    image.partition_start = partition_start;
    std::vector<uint8_t> volume = read_file(path);
    std::filesystem::remove(path);
    if (partition_start == 0) {
        image.bytes = std::move(volume);
        return image;
    }
    // A partition table with one entry, the volume in it, nothing else.
    image.bytes.assign(static_cast<size_t>(partition_start) * kSector, 0);
    // The first 16-byte entry of the table. A non-zero partition_start means at least 512 bytes
    // here, so the writes up to byte 511 stay in range.
    uint8_t *entry = &image.bytes[446];
    uint32_t sectors = static_cast<uint32_t>(volume.size() / kSector);
    // The partition type: FAT32 with LBA, FAT16 or FAT12.
    entry[4] = fat_bits == 32 ? 0x0C : fat_bits == 16 ? 0x06 : 0x01;
    for (int i = 0; i < 4; i++) {
        // Start and length are little-endian: sector 2048 (0x800) is stored as 00 08 00 00.
        entry[8 + i] = static_cast<uint8_t>(partition_start >> (8 * i));
        entry[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }
    // CHS fields are unused by anyone here; mark them as beyond the CHS range.
    entry[1] = entry[5] = 0xFE;
    entry[2] = entry[6] = 0xFF;
    entry[3] = entry[7] = 0xFF;
    image.bytes[510] = 0x55;
    image.bytes[511] = 0xAA;
    // The image is exactly partition_start sectors long at this point, so appending puts the
    // volume where the entry says.
    image.bytes.insert(image.bytes.end(), volume.begin(), volume.end());
    return image;
}

std::vector<uint8_t> FatImage::volume() const
{
    // Widened before multiplying: in 32 bits, 8388608 sectors of 512 bytes would wrap to 0.
    size_t start = static_cast<size_t>(partition_start) * kSector;
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

CommandResult FatImage::fsck() const
{
    std::string path = scratch().fresh("fsck");
    write_file(path, volume());
    CommandResult result = run_command(tool("fsck.fat") + " -n " + shell_quote(path));
    std::filesystem::remove(path);
    return result;
}

CommandResult FatImage::mtools(const std::string &command, bool changes_image)
{
    std::string path = scratch().fresh("mtools");
    write_file(path, bytes);
    std::string image = path;
    if (partition_start != 0) {
        // mtools takes the offset in bytes after the file name: sector 2048 gives @@1048576.
        image += "@@" + std::to_string(static_cast<uint64_t>(partition_start) * kSector);
    }
    std::string line = command;
    // The command must contain %I, and only the first is replaced; without one, replace throws
    // std::out_of_range.
    size_t at = line.find("%I");
    line.replace(at, 2, "-i " + shell_quote(image));
    CommandResult result = run_command(kMtoolsEnv + line);
    if (changes_image) {
        // Read back whatever the status, so a failed command may still have changed bytes.
        bytes = read_file(path);
    }
    std::filesystem::remove(path);
    return result;
}

CommandResult FatImage::mdir(const std::string &dir) const
{
    // The cast is sound because mtools() assigns bytes only when changes_image is true.
    return const_cast<FatImage *>(this)->mtools(tool("mdir") + " %I " + shell_quote(dir), false);
}

std::optional<std::vector<uint8_t>> FatImage::extract(const std::string &path) const
{
    std::string out = scratch().fresh("extract");
    CommandResult result = const_cast<FatImage *>(this)->mtools(
        tool("mcopy") + " -n %I " + shell_quote("::" + path) + " " + shell_quote(out), false);
    // An empty file in the volume gives an empty vector, a failed copy nullopt.
    if (result.status != 0 || !std::filesystem::exists(out)) {
        return std::nullopt;
    }
    std::vector<uint8_t> data = read_file(out);
    std::filesystem::remove(out);
    return data;
}

namespace {

// mcopy of several files out of the image file given (its argument to -i) into a scratch
// directory, by their own names.
std::map<std::string, std::optional<std::vector<uint8_t>>> copy_out(const std::string &image_argument,
                                                                    const std::vector<std::string> &paths)
{
    std::filesystem::path out = scratch().fresh("extract");
    std::filesystem::create_directory(out);
    std::string command = kMtoolsEnv + tool("mcopy") + " -n -i " + shell_quote(image_argument);
    for (const std::string &path : paths) {
        command += " " + shell_quote("::" + path);
    }
    // A file that is missing makes mcopy fail but not stop: the others are copied all the same.
    run_command(command + " " + shell_quote(out.string() + "/"));
    std::map<std::string, std::optional<std::vector<uint8_t>>> found;
    for (const std::string &path : paths) {
        // mcopy drops the directories, so SUB/A.TXT is looked for as A.TXT, while the map keeps
        // the full path as key.
        std::filesystem::path file = out / std::filesystem::path(path).filename();
        found[path] = std::filesystem::exists(file) ? std::optional(read_file(file.string())) : std::nullopt;
    }
    std::filesystem::remove_all(out);
    return found;
}

} // namespace

std::map<std::string, std::optional<std::vector<uint8_t>>>
FatImage::extract(const std::vector<std::string> &paths) const
{
    // Without paths, mcopy would be left with the target directory as its only operand.
    if (paths.empty()) {
        return {};
    }
    std::string path = scratch().fresh("mtools");
    write_file(path, bytes);
    std::string image = path;
    if (partition_start != 0) {
        image += "@@" + std::to_string(static_cast<uint64_t>(partition_start) * kSector);
    }
    auto found = copy_out(image, paths);
    std::filesystem::remove(path);
    return found;
}

FatImage::Inspection FatImage::inspect(const std::vector<std::string> &paths) const
{
    // fsck.fat cannot skip a partition table, so here each tool gets its own copy.
    if (partition_start != 0) {
        return {fsck(), extract(paths)};
    }
    // The volume is the whole image: both tools read one copy.
    std::string path = scratch().fresh("inspect");
    write_file(path, bytes);
    Inspection inspection;
    // -n keeps fsck.fat from repairing the copy, so the files extracted next are as the image held
    // them.
    inspection.fsck = run_command(tool("fsck.fat") + " -n " + shell_quote(path));
    if (!paths.empty()) {
        inspection.files = copy_out(path, paths);
    }
    std::filesystem::remove(path);
    return inspection;
}

namespace {

// The argument of mtools' -i for the volume at `offset` bytes into the file.
std::string mtools_image(const std::string &image, uint64_t offset)
{
    return offset == 0 ? image : image + "@@" + std::to_string(offset);
}

} // namespace

CommandResult fsck_file(const std::string &image, uint64_t offset)
{
    // A volume at the start of the file is checked in place, which -n allows as it writes nothing.
    if (offset == 0) {
        return run_command(tool("fsck.fat") + " -n " + shell_quote(image));
    }
    std::string path = scratch().fresh("fsck");
    copy_image_range(image, offset, UINT64_MAX, path);
    CommandResult result = run_command(tool("fsck.fat") + " -n " + shell_quote(path));
    std::filesystem::remove(path);
    return result;
}

CommandResult mdir_file(const std::string &image, uint64_t offset, const std::string &dir)
{
    return run_command(kMtoolsEnv + tool("mdir") + " -i " + shell_quote(mtools_image(image, offset)) + " " +
                       shell_quote(dir));
}

std::map<std::string, std::optional<std::vector<uint8_t>>> extract_file(const std::string &image, uint64_t offset,
                                                                        const std::vector<std::string> &paths)
{
    return copy_out(mtools_image(image, offset), paths);
}

void FatImage::put(const std::string &path, const std::vector<uint8_t> &data)
{
    std::string in = scratch().fresh("put");
    write_file(in, data);
    // -D o overwrites an existing file of that name instead of asking. The input file is removed
    // before the status check, so a throw leaves none behind.
    CommandResult result = mtools(tool("mcopy") + " -D o %I " + shell_quote(in) + " " + shell_quote("::" + path), true);
    std::filesystem::remove(in);
    if (result.status != 0) {
        throw std::runtime_error("mcopy into the image failed: " + result.output);
    }
}

void FatImage::make_directory(const std::string &path)
{
    CommandResult result = mtools(tool("mmd") + " %I " + shell_quote("::" + path), true);
    if (result.status != 0) {
        throw std::runtime_error("mmd failed: " + result.output);
    }
}

std::vector<uint8_t> pattern_bytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    // A xorshift generator: the same seed gives the same bytes, and a shorter buffer is a prefix
    // of a longer one. Seed 0 starts at x = 1, then 0x00042021 and 0x04080601, whose top bytes
    // give 0 and 4.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

} // namespace test_support
