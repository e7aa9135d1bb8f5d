// camsim's own card, used when no --sd is given: made on first use, as a card comes from a shop.
//
// A card bought today is an SDHC card with one FAT32 partition in an MBR partition table,
// starting at 4 MiB (the card's first erase-block boundary), with 32 KiB clusters. The default
// image is such a card of 4 GiB, made as a sparse file: it costs the disk only the blocks that
// hold something (the partition table, the boot sectors, the FATs and the root directory, about
// 1 MiB, and the pictures saved later). sfdisk writes the partition table and mkfs.fat the
// volume inside it; both are run as programs with their arguments as they are, no shell.
//
// Whatever is already at the default path is the user's: an image made by an earlier camsim (a
// 64 MiB FAT32 volume without a partition table), one the user formatted, anything. It is used
// as it is, never replaced or converted, since it may hold pictures; camsim only says what it is
// and that the new default card would be made there if it were moved away.
#pragma once

#include <cstdint>
#include <string>

namespace camsim {

// The default card's layout.
constexpr uint64_t kDefaultCardBytes = 4ull << 30;
constexpr uint32_t kDefaultPartitionStart = 8192; // sectors of 512 bytes: 4 MiB
constexpr uint32_t kDefaultClusterBytes = 32 * 1024;
// "a 4 GiB SDHC card with one FAT32 partition at 4 MiB, 32 KiB clusters", for messages.
std::string default_card_text();

// Where the default card image lives: $XDG_CACHE_HOME/camsim/sdcard.img, else
// $HOME/.cache/camsim/sdcard.img (the account's home directory when HOME is not set); empty when
// there is no home directory either.
std::string default_card_image_path();

// Makes the default image when nothing is at `path` yet, under a temporary name renamed into
// place once complete, so that a half-made image is never left behind. `created` tells whether
// it had to be made. False with `error` set on failure.
bool ensure_default_card_image(const std::string &path, bool &created, std::string &error);

// What a card image holds, as far as its first sectors say.
struct CardLayout {
    uint64_t bytes = 0;         // the file's size
    bool partitioned = false;   // sector 0 is a partition table
    uint64_t volume_offset = 0; // where the volume (or the first partition) starts, in bytes
    const char *fat = nullptr;  // "FAT12", "FAT16" or "FAT32"; nullptr: no FAT volume there
    uint32_t cluster_bytes = 0;
};
// False when the file cannot be opened or read, or is not a regular file.
bool read_card_layout(const std::string &path, CardLayout &layout);
// "a 64 MiB FAT32 volume with 512-byte clusters and no partition table", "a 4 GiB card with a
// partition table, its first partition at 4 MiB holding a FAT32 volume with 32 KiB clusters".
std::string describe(const CardLayout &layout);
// Whether the layout is the one ensure_default_card_image makes.
bool is_default_layout(const CardLayout &layout);

// What camsim says about the default image at `path` before it uses it: where it is, that it is
// new, or, for an image that is not the default card of today, what it is and that it is left as
// it is. One or more lines, each starting with "camsim: ".
std::string default_card_message(const std::string &path, bool created);

} // namespace camsim
