#include "tools/camsim/default_card.h"

#include "tools/camsim/card_image.h"
#include "tools/camsim/words.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char **environ;

namespace camsim {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kPartitionSectors = kDefaultCardBytes / kSector - kDefaultPartitionStart;

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// sfdisk and mkfs.fat live in /usr/sbin, which a plain user's PATH may lack.
std::string system_program(const std::string &name)
{
    for (const char *dir : {"/usr/sbin/", "/sbin/"}) {
        std::string path = dir + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return name;
}

// Runs a program with its arguments handed over as they are (no shell in between), `input` on its
// standard input; what it prints, standard output and errors together, comes back in `output`.
// 0 when it ran and exited with status 0; else the reason it could not run (an errno value), or
// -1 for a program that failed.
int run_program(const std::vector<std::string> &args, const std::string &input, std::string &output)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        return errno;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        int code = errno;
        close(in[0]);
        close(in[1]);
        return code;
    }
    std::vector<std::string> words = args;
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned == 0) {
        // The read end stays open here until the input is in the pipe, so that a program that
        // ends without reading it never costs camsim a SIGPIPE. The input is a few lines, well
        // within what a pipe holds.
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    close(in[1]);
    close(in[0]);
    if (spawned != 0) {
        close(out[0]);
        return spawned;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// The last line a program printed, for a message saying why it failed.
std::string last_line(const std::string &output)
{
    size_t end = output.find_last_not_of("\n ");
    if (end == std::string::npos) {
        return {};
    }
    size_t start = output.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return output.substr(start, end + 1 - start);
}

// Runs one of the programs that make the default image; false with `error` saying which and why.
bool make_with(const std::vector<std::string> &args, const std::string &input, const std::string &what,
               const std::string &image, std::string &error)
{
    std::string output;
    int result = run_program(args, input, output);
    if (result == 0) {
        return true;
    }
    std::string program = std::filesystem::path(args[0]).filename().string();
    error = program + " could not make " + what + " of the default SD card image " + quoted_file(image) + ": " +
            (result > 0 ? std::string(std::strerror(result)) : quoted(last_line(output), 200)) +
            "; name an image with --sd FILE";
    return false;
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

bool read_sector(int fd, uint64_t offset, uint8_t *sector) { return read_whole(fd, offset, sector, kSector); }

// The kind and cluster size of the FAT volume whose boot sector this is; false when it is none.
// The kind follows from the number of clusters, as for every reader of FAT volumes.
bool read_boot_sector(const uint8_t *b, CardLayout &layout)
{
    if (le16(&b[510]) != 0xAA55 || (b[0] != 0xEB && b[0] != 0xE9)) {
        return false;
    }
    uint32_t sector = le16(&b[11]);
    uint32_t per_cluster = b[13];
    uint32_t reserved = le16(&b[14]);
    uint32_t fats = b[16];
    uint32_t root_entries = le16(&b[17]);
    uint32_t total = le16(&b[19]) != 0 ? le16(&b[19]) : le32(&b[32]);
    uint32_t fat_sectors = le16(&b[22]) != 0 ? le16(&b[22]) : le32(&b[36]);
    bool sector_ok = sector >= 512 && sector <= 4096 && (sector & (sector - 1)) == 0;
    bool cluster_ok = per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0;
    if (!sector_ok || !cluster_ok || reserved == 0 || fats == 0 || fat_sectors == 0) {
        return false;
    }
    uint64_t system = reserved + uint64_t{fats} * fat_sectors + (uint64_t{root_entries} * 32 + sector - 1) / sector;
    if (system >= total) {
        return false;
    }
    uint64_t clusters = (total - system) / per_cluster;
    layout.fat = clusters < 4085 ? "FAT12" : clusters < 65525 ? "FAT16" : "FAT32";
    layout.cluster_bytes = sector * per_cluster;
    return true;
}

// "4 GiB", "64 MiB", "1536 KiB", "1000 bytes"; before a noun "1000-byte".
std::string size_text(uint64_t bytes, bool before_noun = false)
{
    if (bytes != 0 && bytes % (1ull << 30) == 0) {
        return std::to_string(bytes >> 30) + " GiB";
    }
    if (bytes != 0 && bytes % (1ull << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes != 0 && bytes % 1024 == 0) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + (before_noun ? "-byte" : " bytes");
}

// "a" or "an" before a number: an 8, an 11, an 18, an 80.
std::string article(const std::string &number)
{
    size_t digits = number.find_first_not_of("0123456789");
    digits = digits == std::string::npos ? number.size() : digits;
    bool an = number[0] == '8' || ((digits == 2 || digits == 5 || digits == 8) &&
                                   (number.compare(0, 2, "11") == 0 || number.compare(0, 2, "18") == 0));
    return (an ? "an " : "a ") + number;
}

std::string cluster_text(uint32_t bytes)
{
    return bytes < 1024 ? std::to_string(bytes) + "-byte clusters" : std::to_string(bytes / 1024) + " KiB clusters";
}

} // namespace

std::string default_card_text()
{
    return "a " + size_text(kDefaultCardBytes) + " SDHC card with one FAT32 partition at " +
           size_text(uint64_t{kDefaultPartitionStart} * kSector) + ", " + cluster_text(kDefaultClusterBytes);
}

std::string default_card_image_path()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return std::string(cache) + "/camsim/sdcard.img";
    }
    const char *home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) {
        // No HOME in the environment: the account's home directory.
        const struct passwd *account = getpwuid(getuid());
        home = account != nullptr ? account->pw_dir : nullptr;
    }
    if (home != nullptr && home[0] != 0) {
        return std::string(home) + "/.cache/camsim/sdcard.img";
    }
    return "";
}

bool ensure_default_card_image(const std::string &path, bool &created, std::string &error)
{
    created = false;
    std::error_code ec;
    // A link that leads nowhere is something at the path too: it is not replaced.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return true;
    }
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot make " + quoted_file(dir.string()) + ": " + ec.message();
        return false;
    }
    std::string temporary = path + ".making." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = system_error("cannot make the default SD card image " + quoted_file(path));
        return false;
    }
    // The size alone takes no blocks: the file is a hole until the tools write into it.
    bool sized = ftruncate(fd, static_cast<off_t>(kDefaultCardBytes)) == 0;
    int size_error = errno;
    close(fd);
    if (!sized) {
        std::filesystem::remove(temporary, ec);
        errno = size_error;
        error = system_error("cannot make the default SD card image " + quoted_file(path));
        return false;
    }
    // One primary partition of type 0x0C (FAT32, addressed by LBA) from 4 MiB to the end.
    std::string table = "label: dos\nstart=" + std::to_string(kDefaultPartitionStart) +
                        ", size=" + std::to_string(kPartitionSectors) + ", type=c\n";
    // mkfs.fat rounds a volume down to whole tracks: with 32-sector tracks the partition (whole
    // MiB) is whole tracks, so the volume fills it. Nothing reads the geometry of an LBA
    // partition. The hidden sectors are the sectors before the partition, as on a card.
    std::string start = std::to_string(kDefaultPartitionStart);
    // A relative name is handed over as ./NAME, so that neither program takes it for an option.
    std::string target = temporary[0] == '/' ? temporary : "./" + temporary;
    bool made = make_with({system_program("sfdisk"), "--quiet", "--no-reread", "--no-tell-kernel", target}, table,
                          "the partition table", path, error) &&
                make_with({system_program("mkfs.fat"), "-F", "32", "-s", std::to_string(kDefaultClusterBytes / kSector),
                           "-g", "64/32", "-h", start, "--offset", start, "-n", "CAMSIM", target,
                           std::to_string(kPartitionSectors * kSector / 1024)},
                          "", "the FAT32 volume", path, error);
    if (!made) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    // Only a complete image gets the name; one that another simulator made meanwhile stays.
    bool linked = link(temporary.c_str(), path.c_str()) == 0;
    int link_error = errno;
    std::filesystem::remove(temporary, ec);
    if (!linked && link_error != EEXIST) {
        errno = link_error;
        error = system_error("cannot put the default SD card image at " + quoted_file(path));
        return false;
    }
    created = linked;
    return true;
}

bool read_card_layout(const std::string &path, CardLayout &layout)
{
    layout = CardLayout();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    uint8_t sector[kSector];
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_sector(fd, 0, sector);
    if (ok) {
        layout.bytes = static_cast<uint64_t>(st.st_size);
        if (!read_boot_sector(sector, layout) && le16(&sector[510]) == 0xAA55) {
            // A partition table: the volume is in its first partition.
            const uint8_t *entry = &sector[446];
            uint64_t start = uint64_t{le32(&entry[8])} * kSector;
            if (entry[4] != 0 && start != 0) {
                layout.partitioned = true;
                layout.volume_offset = start;
                if (read_sector(fd, start, sector)) {
                    read_boot_sector(sector, layout);
                }
            }
        }
    }
    close(fd);
    return ok;
}

std::string describe(const CardLayout &layout)
{
    std::string size = article(size_text(layout.bytes, true));
    std::string volume = layout.fat == nullptr
                             ? std::string("no FAT volume")
                             : "a " + std::string(layout.fat) + " volume with " + cluster_text(layout.cluster_bytes);
    if (layout.partitioned) {
        return size + " card with a partition table, its first partition at " + size_text(layout.volume_offset) +
               " holding " + volume;
    }
    if (layout.fat == nullptr) {
        return size + " image holding no FAT volume and no partition table";
    }
    return size + " " + layout.fat + " volume with " + cluster_text(layout.cluster_bytes) + " and no partition table";
}

bool is_default_layout(const CardLayout &layout)
{
    return layout.bytes == kDefaultCardBytes && layout.partitioned &&
           layout.volume_offset == uint64_t{kDefaultPartitionStart} * kSector && layout.fat != nullptr &&
           std::strcmp(layout.fat, "FAT32") == 0 && layout.cluster_bytes == kDefaultClusterBytes;
}

std::string default_card_message(const std::string &path, bool created)
{
    std::string message = "camsim: SD card image " + path;
    if (created) {
        return message + " (new, " + default_card_text() + ")\n";
    }
    message += "\n";
    CardLayout layout;
    // One that cannot be read is reported when it is opened.
    if (read_card_layout(path, layout) && !is_default_layout(layout)) {
        bool earlier = layout.bytes == 64ull << 20 && !layout.partitioned && layout.fat != nullptr &&
                       std::strcmp(layout.fat, "FAT32") == 0 && layout.cluster_bytes == kSector;
        message += "camsim: it is " + std::string(earlier ? "the default card of earlier camsim versions, " : "") +
                   describe(layout) +
                   ": it is used as it is, never replaced or converted, since it may hold pictures\n" +
                   "camsim: the default card camsim makes now is " + default_card_text() +
                   ": move this image away and camsim makes one there\n";
    }
    return message;
}

} // namespace camsim
