/*
 * Decodes a FAT12, FAT16 or FAT32 volume from 512-byte sectors handed out by a callback, and
 * checks its structure without writing to it. A successful mount has to come first, since it works
 * out the geometry that the other volume calls compute with. Directory listings turn a start
 * cluster into sectors by following the FAT; path lookup, snapshots and the consistency check are
 * built on those listings, the last two through one recursive walk. The listing also raises a flag
 * for entries found after a directory's end, which the consistency check clears at its start and
 * reads after its walk. A null sector from the callback counts as 512 zero bytes throughout.
 */
#include "tests/fuzz/fat_reader.h"

#include <cstring>

namespace fuzz {
namespace {

// Built byte by byte, so a field may lie at an odd address and the host's byte order does not
// matter.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Takes the place of a sector the source returns as null, so that compares and copies need no
// special case.
const uint8_t kZeros[512] = {};

constexpr unsigned kMaxEntries = 65536; // a directory's limit
// The root is depth 0, so directories up to eight levels down are walked. A deeper one makes the
// walk fail, which also ends a directory loop.
constexpr unsigned kMaxDepth = 8;
// Tested after each file is stored, so the total can pass 8 MiB by up to one file before the
// snapshot is refused.
constexpr size_t kMaxSnapshotBytes = 8u << 20;

// A boot sector with a parameter block worth reading.
bool boot_sector(const uint8_t *b)
{
    unsigned spc = b[13];
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4. Zero
    // would pass that test too and has its own, because mount divides by this value.
    return le16(b + 510) == 0xAA55 && (b[0] == 0xEB || b[0] == 0xE9) && le16(b + 11) == 512 && spc != 0 &&
           (spc & (spc - 1)) == 0 && le16(b + 14) != 0 && b[16] != 0;
}

// Stops at the first space of each part, so "FOO     TXT" gives FOO.TXT and bytes after a space
// are lost. Snapshot finds such names by encoding the result again and comparing it with the raw
// bytes.
std::string display_name(const uint8_t *raw)
{
    std::string name;
    for (unsigned i = 0; i < 8 && raw[i] != ' '; i++) {
        name += static_cast<char>(i == 0 && raw[i] == 0x05 ? 0xE5 : raw[i]);
    }
    if (raw[8] != ' ') {
        name += '.';
        for (unsigned i = 8; i < 11 && raw[i] != ' '; i++) {
            name += static_cast<char>(raw[i]);
        }
    }
    return name;
}

} // namespace

// Keeps the last sector's pointer, so neighbouring FAT entries cost one call of the source. The
// pointer, null included, is held until another sector is asked for; the source must keep it valid
// meanwhile. Sectors past the disk's end read as zeros.
uint8_t FatReader::byte_at(uint64_t sector, unsigned offset) const
{
    if (sector != cached_sector_) {
        cached_sector_ = sector;
        cached_ = sector < disk_sectors_ ? source_(static_cast<uint32_t>(sector)) : nullptr;
    }
    return cached_ ? cached_[offset] : 0;
}

bool FatReader::mount(std::string &why)
{
    const uint8_t *s0 = source_(0);
    if (s0 == nullptr) {
        s0 = kZeros;
    }
    uint32_t bsect = 0;
    const uint8_t *b = s0;
    // Without a boot sector in sector 0, that sector is taken as a partition table and only its
    // first entry is tried.
    if (!boot_sector(s0)) {
        if (le16(s0 + 510) != 0xAA55) {
            why = "no signature";
            return false;
        }
        const uint8_t *entry = s0 + 446; // the first partition entry
        bsect = le32(entry + 8);
        if (entry[4] == 0 || bsect == 0 || bsect >= disk_sectors_) {
            why = "no partition";
            return false;
        }
        b = source_(bsect);
        if (b == nullptr || !boot_sector(b)) {
            why = "no boot sector in the partition";
            return false;
        }
    }
    uint32_t fatsz = le16(b + 22);
    // A zero 16-bit FAT size marks the FAT32 layout, whose size is the 32-bit field at offset 36.
    // Whether the volume really is FAT32 is settled below by its cluster count, and the two must
    // agree.
    bool fat32_layout = fatsz == 0;
    if (fat32_layout) {
        fatsz = le32(b + 36);
    }
    uint32_t totsec = le16(b + 19);
    if (totsec == 0) {
        totsec = le32(b + 32);
    }
    uint32_t rsvd = le16(b + 14);
    uint32_t rootents = le16(b + 17);
    uint32_t nfats = b[16];
    uint32_t spc = b[13];
    uint64_t rootsects = (rootents * 32 + 511) / 512;
    // Summed in 64 bits: a FAT size taken from a damaged image, times up to 255 copies, would wrap
    // in 32 bits and could pass the next test.
    uint64_t sysect = rsvd + static_cast<uint64_t>(nfats) * fatsz + rootsects;
    if (fatsz == 0 || totsec == 0 || sysect >= totsec) {
        why = "no room for data";
        return false;
    }
    if (static_cast<uint64_t>(bsect) + totsec > disk_sectors_) {
        why = "volume larger than the disk";
        return false;
    }
    // Bounds the work of clean, which compares the copies sector by sector, and keeps the 32-bit
    // product for rootsect_ below from overflowing.
    if (static_cast<uint64_t>(nfats) * fatsz > 8192) {
        why = "FATs too large to check";
        return false;
    }
    uint32_t nclst = static_cast<uint32_t>((totsec - sysect) / spc);
    if (nclst == 0) {
        why = "no clusters";
        return false;
    }
    // The number of clusters alone decides the type: 4084 clusters make FAT12, 4085 FAT16, and
    // 65525 or more FAT32.
    int bits = nclst < 4085 ? 12 : nclst < 65525 ? 16 : 32;
    // Bytes needed for the entries, including the two reserved ones at the front. FAT12 packs two
    // entries in three bytes, rounded up: 2847 clusters need (2849 * 3 + 1) / 2 = 4274 bytes, so 9
    // sectors. The test below keeps the entry of each valid cluster inside its FAT copy.
    uint64_t need =
        bits == 12 ? (static_cast<uint64_t>(nclst + 2) * 3 + 1) / 2 : static_cast<uint64_t>(nclst + 2) * (bits / 8);
    if (need > static_cast<uint64_t>(fatsz) * 512) {
        why = "FAT too small";
        return false;
    }
    if (bits == 32) {
        rootclust_ = le32(b + 44);
        // Bit 0x80 at offset 40 says that only one FAT is kept up to date; such a volume is
        // refused because clean demands equal copies.
        if (!fat32_layout || rootents != 0 || (b[40] & 0x80) || rootclust_ < 2 || rootclust_ >= nclst + 2) {
            why = "FAT32 parameters";
            return false;
        }
        uint32_t fsi = le16(b + 48);
        fsinfo_ = 0;
        // The FSInfo sector counts only inside the reserved area and with its three signatures in
        // place. Otherwise fsinfo_ stays 0 and clean leaves out the free count.
        if (fsi != 0 && fsi < rsvd) {
            const uint8_t *f = source_(bsect + fsi);
            if (f && le32(f) == 0x41615252 && le32(f + 484) == 0x61417272 && le32(f + 508) == 0xAA550000) {
                fsinfo_ = bsect + fsi;
            }
        }
    } else if (fat32_layout || rootents == 0) {
        why = "FAT12/16 parameters";
        return false;
    }
    bits_ = bits;
    bsect_ = bsect;
    fatbase_ = bsect + rsvd;
    fatsz_ = fatsz;
    nfats_ = nfats;
    rootsect_ = fatbase_ + nfats * fatsz;
    rootsects_ = static_cast<uint32_t>(rootsects);
    database_ = bsect + static_cast<uint32_t>(sysect);
    csize_ = spc;
    nclst_ = nclst;
    return true;
}

uint32_t FatReader::fat_entry(uint32_t cluster, unsigned copy) const
{
    uint64_t base = fatbase_ + static_cast<uint64_t>(copy) * fatsz_;
    if (bits_ == 12) {
        // An entry is 12 bits, so it starts at byte 1.5 times the cluster. Cluster 4 starts at
        // byte 6 and takes the low 12 bits, cluster 5 at byte 7 and takes the high 12. Cluster 341
        // starts at byte 511 and runs into the next sector, so each byte's sector is worked out
        // separately.
        uint64_t off = cluster + cluster / 2;
        unsigned v = byte_at(base + off / 512, off % 512) | (byte_at(base + (off + 1) / 512, (off + 1) % 512) << 8);
        return (cluster & 1) ? v >> 4 : v & 0xFFF;
    }
    if (bits_ == 16) {
        uint64_t off = static_cast<uint64_t>(cluster) * 2;
        return byte_at(base + off / 512, off % 512) | (byte_at(base + off / 512, off % 512 + 1) << 8);
    }
    uint64_t off = static_cast<uint64_t>(cluster) * 4;
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; i++) {
        v |= static_cast<uint32_t>(byte_at(base + off / 512, off % 512 + i)) << (8 * i);
    }
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    return v & 0x0FFFFFFF;
}

bool FatReader::chain(uint32_t first, std::vector<uint32_t> &clusters) const
{
    clusters.clear();
    uint32_t end_mark = bits_ == 12 ? 0xFF8 : bits_ == 16 ? 0xFFF8 : 0x0FFFFFF8;
    uint32_t c = first;
    while (true) {
        // Free entries, the bad-cluster mark and out-of-range links all fall outside the valid
        // numbers. A chain that already has as many clusters as the volume must be repeating
        // itself, so the size test ends loops.
        if (c < 2 || c >= nclst_ + 2 || clusters.size() >= nclst_) {
            return false;
        }
        clusters.push_back(c);
        uint32_t next = fat_entry(c, 0);
        if (next >= end_mark) {
            return true;
        }
        c = next;
    }
}

bool FatReader::dir_sectors(uint32_t cluster, std::vector<uint32_t> &sectors) const
{
    sectors.clear();
    // Cluster 0 stands for the root: a fixed run of sectors on FAT12 and FAT16, an ordinary chain
    // from rootclust_ on FAT32.
    if (cluster == 0 && bits_ != 32) {
        for (uint32_t i = 0; i < rootsects_; i++) {
            sectors.push_back(rootsect_ + i);
        }
        return true;
    }
    std::vector<uint32_t> clusters;
    if (!chain(cluster == 0 ? rootclust_ : cluster, clusters)) {
        return false;
    }
    for (uint32_t c : clusters) {
        for (uint32_t i = 0; i < csize_; i++) {
            // Data clusters are numbered from 2, so cluster 2 starts at database_.
            sectors.push_back(database_ + (c - 2) * csize_ + i);
        }
    }
    return true;
}

bool FatReader::list_at(uint32_t cluster, std::vector<FatEntry> &entries) const
{
    entries.clear();
    std::vector<uint32_t> sectors;
    if (!dir_sectors(cluster, sectors)) {
        return false;
    }
    unsigned seen = 0;
    bool ended = false;
    for (uint32_t sect : sectors) {
        const uint8_t *s = source_(sect);
        if (s == nullptr) {
            ended = true; // a zero first byte ends the directory
            continue;
        }
        for (unsigned off = 0; off < 512; off += 32) {
            // Counts every slot, deleted ones included. Reaching the limit is no failure: the
            // entries gathered so far are returned.
            if (seen++ >= kMaxEntries) {
                return true;
            }
            const uint8_t *e = s + off;
            if (ended || e[0] == 0) {
                // Every entry after the end is free as well; one that is not would come to
                // light when a new entry takes the end's place.
                if (ended && e[0] != 0) {
                    used_after_end_ = true;
                }
                ended = true;
                continue;
            }
            // 0xE5 marks a deleted entry. Attribute 0x08 is the volume label, and long-name
            // entries carry that bit too.
            if (e[0] == 0xE5 || (e[11] & 0x08)) {
                continue;
            }
            FatEntry entry;
            std::memcpy(entry.raw, e, 11);
            entry.name = display_name(e);
            entry.attr = e[11];
            entry.size = le32(e + 28);
            entry.cluster = le16(e + 26) | (bits_ == 32 ? static_cast<uint32_t>(le16(e + 20)) << 16 : 0);
            entries.push_back(entry);
        }
    }
    return true;
}

// Turns "new.txt" into "NEW     TXT". An empty base is refused, and with it "." and "..", as is a
// second dot. On failure raw may be partly filled.
bool FatReader::short_name(const std::string &component, uint8_t raw[11])
{
    std::memset(raw, ' ', 11);
    size_t dot = component.find('.');
    std::string base = component.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : component.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) {
        return false;
    }
    // Any byte above the space but the few the format forbids; lower case stands for upper.
    auto fits = [](char c) {
        return static_cast<uint8_t>(c) > ' ' && c != 0x7F && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
    };
    for (size_t i = 0; i < base.size(); i++) {
        if (!fits(base[i])) {
            return false;
        }
        raw[i] = static_cast<uint8_t>(base[i] >= 'a' && base[i] <= 'z' ? base[i] - 32 : base[i]);
    }
    for (size_t i = 0; i < ext.size(); i++) {
        if (!fits(ext[i])) {
            return false;
        }
        raw[8 + i] = static_cast<uint8_t>(ext[i] >= 'a' && ext[i] <= 'z' ? ext[i] - 32 : ext[i]);
    }
    if (raw[0] == 0xE5) {
        raw[0] = 0x05; // a name starting with 0xE5 is stored with 0x05, 0xE5 marking deleted entries
    }
    return true;
}

bool FatReader::find(const std::string &path, FatEntry &entry)
{
    uint32_t cluster = 0;
    size_t pos = 0;
    while (true) {
        size_t slash = path.find('/', pos);
        std::string component = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        uint8_t raw[11];
        if (!short_name(component, raw)) {
            return false;
        }
        std::vector<FatEntry> entries;
        if (!list_at(cluster, entries)) {
            return false;
        }
        const FatEntry *hit = nullptr;
        for (const FatEntry &e : entries) {
            // Compares the stored 11 bytes, not the display name, and takes the first match. The
            // entry passed in is written only on success.
            if (std::memcmp(e.raw, raw, 11) == 0) {
                hit = &e;
                break;
            }
        }
        if (hit == nullptr) {
            return false;
        }
        if (slash == std::string::npos) {
            entry = *hit;
            return true;
        }
        if (!(hit->attr & 0x10)) {
            return false;
        }
        cluster = hit->cluster;
        pos = slash + 1;
    }
}

bool FatReader::list(const std::string &path, std::vector<FatEntry> &entries)
{
    // The root has no entry of its own, and find would refuse the empty name.
    if (path.empty()) {
        return list_at(0, entries);
    }
    FatEntry dir;
    if (!find(path, dir) || !(dir.attr & 0x10)) {
        return false;
    }
    return list_at(dir.cluster, entries);
}

bool FatReader::read(const FatEntry &entry, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    if (entry.size == 0) {
        return true;
    }
    std::vector<uint32_t> clusters;
    uint64_t cb = cluster_bytes();
    // A chain longer than the size needs is accepted here; only clean insists on the exact length.
    if (!chain(entry.cluster, clusters) || clusters.size() * cb < entry.size) {
        return false;
    }
    bytes.reserve(entry.size);
    for (uint32_t c : clusters) {
        for (uint32_t i = 0; i < csize_ && bytes.size() < entry.size; i++) {
            const uint8_t *s = source_(database_ + (c - 2) * csize_ + i);
            // The last sector may be used in part: 1000 bytes are copied as 512 and then 488.
            size_t n = entry.size - bytes.size() < 512 ? entry.size - bytes.size() : 512;
            bytes.insert(bytes.end(), s ? s : kZeros, (s ? s : kZeros) + n);
        }
    }
    return true;
}

bool FatReader::walk(uint32_t cluster, const std::string &prefix, unsigned depth,
                     const std::function<bool(const std::string &, const FatEntry &)> &visit)
{
    if (depth > kMaxDepth) {
        return false;
    }
    std::vector<FatEntry> entries;
    if (!list_at(cluster, entries)) {
        return false;
    }
    for (const FatEntry &e : entries) {
        // Skips "." and "..", which lead back to this directory and its parent and would make the
        // walk go round.
        if (e.raw[0] == '.') {
            continue;
        }
        std::string path = prefix + e.name;
        // The visitor sees a directory before the walk enters it, so clean can refuse one whose
        // clusters are already taken before descending.
        if (!visit(path, e)) {
            return false;
        }
        if ((e.attr & 0x10) && !walk(e.cluster, path + "/", depth + 1, visit)) {
            return false;
        }
    }
    return true;
}

bool FatReader::snapshot(std::map<std::string, std::vector<uint8_t>> &files)
{
    files.clear();
    size_t total = 0;
    return walk(0, "", 0, [&](const std::string &path, const FatEntry &e) {
        // Two entries of one name in a directory: the volume is damaged (only the first is
        // ever found).
        if (files.count(path) || files.count(path + "/")) {
            return false;
        }
        // So is an entry whose name is no padded 8.3 name (bytes after a space, lower case, a
        // forbidden character): its path would stand for another entry's.
        uint8_t raw[11];
        if (!short_name(e.name, raw) || std::memcmp(raw, e.raw, 11) != 0) {
            return false;
        }
        if (e.attr & 0x10) {
            if (e.cluster == 0) {
                return false; // would walk the root again
            }
            // Creates an empty value: a directory is recorded as its path with a trailing slash,
            // which tells it from an empty file.
            files[path + "/"];
            return true;
        }
        std::vector<uint8_t> bytes;
        if (!read(e, bytes)) {
            return false;
        }
        total += bytes.size();
        files[path] = std::move(bytes);
        return total <= kMaxSnapshotBytes;
    });
}

// Marks the clusters of each chain while walking the tree, then sweeps the FAT for allocated ones
// left unmarked. It expects why to be empty on entry, as the fallback text below is set only then.
bool FatReader::clean(std::string &why)
{
    used_after_end_ = false;
    for (uint32_t copy = 1; copy < nfats_; copy++) {
        for (uint32_t s = 0; s < fatsz_; s++) {
            const uint8_t *a = source_(fatbase_ + s);
            const uint8_t *b = source_(fatbase_ + copy * fatsz_ + s);
            if (std::memcmp(a ? a : kZeros, b ? b : kZeros, 512) != 0) {
                why = "FAT copy " + std::to_string(copy) + " differs in its sector " + std::to_string(s);
                return false;
            }
        }
    }
    // Reused from check to check: a fresh one of up to 128 KiB each time costs more than the check.
    static std::vector<uint8_t> used;
    // One buffer serves all readers, so two checks must not run at the same time.
    used.assign(nclst_ + 2, 0);
    std::vector<uint32_t> clusters;
    // Leaves the chain in clusters, where the visitor below compares its length with the file's
    // size.
    auto take = [&](const std::string &path, uint32_t first) {
        if (!chain(first, clusters)) {
            why = "broken chain of " + path;
            return false;
        }
        for (uint32_t c : clusters) {
            if (used[c]) {
                why = "cluster " + std::to_string(c) + " of " + path + " is in another chain too";
                return false;
            }
            used[c] = 1;
        }
        return true;
    };
    // No directory entry leads to the FAT32 root, so without this its clusters would be reported
    // as lost.
    if (bits_ == 32 && !take("the root", rootclust_)) {
        return false;
    }
    bool ok = walk(0, "", 0, [&](const std::string &path, const FatEntry &e) {
        if (e.attr & 0x10) {
            return e.cluster != 0 && take(path, e.cluster);
        }
        if (e.size == 0) {
            if (e.cluster != 0) {
                why = path + " is empty but has cluster " + std::to_string(e.cluster);
                return false;
            }
            return true;
        }
        if (!take(path, e.cluster)) {
            return false;
        }
        // Rounds up to whole clusters: with 512-byte clusters, 1000 bytes want 2 and 1025 want 3.
        // The 64-bit sum cannot wrap for sizes near 4 GiB.
        uint64_t want = (e.size + static_cast<uint64_t>(cluster_bytes()) - 1) / cluster_bytes();
        if (clusters.size() != want) {
            why =
                path + " of " + std::to_string(e.size) + " bytes has " + std::to_string(clusters.size()) + " clusters";
            return false;
        }
        return true;
    });
    if (!ok) {
        if (why.empty()) {
            why = "a directory cannot be walked";
        }
        return false;
    }
    if (used_after_end_) {
        why = "a directory has entries after its end";
        return false;
    }
    uint32_t bad = bits_ == 12 ? 0xFF7 : bits_ == 16 ? 0xFFF7 : 0x0FFFFFF7;
    uint32_t free_count = 0;
    // Zero for FAT12 turns off the shortcut below, since its entries can cross sectors. A sector
    // holds 256 entries on FAT16 and 128 on FAT32.
    uint32_t per_sector = bits_ == 12 ? 0 : 512 / (bits_ / 8);
    for (uint32_t c = 2; c < nclst_ + 2; c++) {
        if (per_sector != 0 && c % per_sector == 0 && source_(fatbase_ + c / per_sector) == nullptr) {
            // A FAT sector never written: all its clusters free.
            uint32_t end = c + per_sector < nclst_ + 2 ? c + per_sector : nclst_ + 2;
            free_count += end - c;
            // The loop's own increment then moves on to end.
            c = end - 1;
            continue;
        }
        uint32_t v = fat_entry(c, 0);
        if (v == 0) {
            free_count++;
        } else if (!used[c] && v != bad) {
            why = "cluster " + std::to_string(c) + " is allocated but in no chain";
            return false;
        }
    }
    if (fsinfo_ != 0) {
        const uint8_t *f = source_(fsinfo_);
        uint32_t recorded = f ? le32(f + 488) : 0;
        // 0xFFFFFFFF means the free count is not known, which is allowed.
        if (recorded != 0xFFFFFFFF && recorded != free_count) {
            why =
                "FSInfo counts " + std::to_string(recorded) + " free clusters, there are " + std::to_string(free_count);
            return false;
        }
    }
    return true;
}

} // namespace fuzz
