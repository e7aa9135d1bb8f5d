// Our FAT file system module (see ff.h).
//
// On-disk layout, in the terms used below: a volume starts with its boot sector (sector 0 of the
// disk, or the first sector of the first partition), followed by reserved sectors (on FAT32
// among them the FSInfo sector), n_fats copies of the file allocation table, on FAT12/16 the
// fixed root directory, and the data area of clusters numbered from 2. The FAT holds, for each
// cluster, 0 when it is free, the number of the next cluster of its chain, or an end mark.
// Directory entries are 32 bytes: 11 bytes of name, attributes, times, first cluster, size.
//
// Sectors are held in windows, one kind of sector each (FATFS): directory, boot and FSInfo
// sectors in win, FAT sectors in the two FAT windows, a partial sector of a file's data in the
// data window. A window is written back when it is wanted for another sector, or when a file is
// synced or closed, a FAT sector to every copy of the FAT then; so a file that grows through one
// FAT sector writes it once per copy however many clusters it takes there. Whole data sectors
// bypass the windows and go to the disk in runs as long as the clusters lie back to back (at
// most 255 sectors a call); a growing file takes the free cluster after its last one, so that
// they do. FAT sectors a growing file is done with wait, back to back, for one call per copy
// of the FAT (FATFS::fat_run). The exception: whole sectors that follow on the disk a part sector the data window
// holds of the file being written join it there, up to the window's size, and go to the disk
// with it in one call when the window is next wanted for another sector. A card takes a lone
// block much more slowly than a block of a multi-block write, and a file written in pieces that
// end within sectors (a picture's lines) would otherwise cost a lone write per piece.
//
// The order of writes keeps what the entries record readable, as far as a failure can stop it:
// a sync writes the file's data, then the FAT, then the entry that points into it (writing back
// win always writes back the FAT windows first), and a chain is freed only once whatever let go
// of it is on the disk. Between syncs a growing file's new clusters may reach the disk before
// its data; its entry does not point at them yet.
//
// A failed disk operation puts the file in error. Until it is closed the disk may be out of step
// (clusters taken for data that never arrived, a window not yet written back); closing it brings
// the chain, the free count and the entry in line with the data the disk holds. Every change of
// the FAT is made whole or not at all, as far as the disk allows, so that a failure never leaves
// a cluster taken that nothing points at, nor a chain running into a free cluster. A chain let go
// of (a file removed or created anew over an old one, a chain cut back to its data) is freed
// only once the change that let go of it is on the disk, and what a failure stops there is
// remembered as the volume's orphan and freed by the next operation.

#include "storage/ff.h"

namespace {

constexpr DWORD SECTOR_SIZE = 512;
constexpr DWORD NO_SECTOR = 0xFFFFFFFF;
constexpr DWORD UNKNOWN = 0xFFFFFFFF;
// A FAT access that failed at the disk.
constexpr DWORD DISK_ERROR = 0xFFFFFFFF;
// The largest directory a FAT volume may have: 65536 entries.
constexpr DWORD MAX_DIR_ENTRIES = 0x10000;

// Internal FIL::flag bits beside FA_READ and FA_WRITE.
constexpr BYTE FA__WRITTEN = 0x20; // data or size changed: the entry needs updating
constexpr BYTE FA__LOST = 0x40;    // bytes reported written could not be put on the disk
constexpr BYTE FA__ERROR = 0x80;   // a disk error left the file in an unknown state
// No file offset.
constexpr DWORD NO_OFFSET = 0xFFFFFFFF;

// Directory entry fields.
constexpr UINT DIR_NAME = 0;
constexpr UINT DIR_ATTR = 11;
constexpr UINT DIR_NTRES = 12;
constexpr UINT DIR_CRT_TENTH = 13;
constexpr UINT DIR_CRT_TIME = 14;
constexpr UINT DIR_CRT_DATE = 16;
constexpr UINT DIR_ACC_DATE = 18;
constexpr UINT DIR_CLUST_HI = 20;
constexpr UINT DIR_WRT_TIME = 22;
constexpr UINT DIR_WRT_DATE = 24;
constexpr UINT DIR_CLUST_LO = 26;
constexpr UINT DIR_SIZE = 28;
constexpr UINT DIR_ENTRY_SIZE = 32;
constexpr UINT LFN_CHECKSUM = 13;
constexpr BYTE DELETED = 0xE5;
// A name whose first byte is 0xE5 stores 0x05 there, 0xE5 marking deleted entries.
constexpr BYTE E5_STAND_IN = 0x05;

// Boot sector and FSInfo fields.
constexpr UINT BPB_BYTS_PER_SEC = 11;
constexpr UINT BPB_SEC_PER_CLUS = 13;
constexpr UINT BPB_RSVD_SEC_CNT = 14;
constexpr UINT BPB_NUM_FATS = 16;
constexpr UINT BPB_ROOT_ENT_CNT = 17;
constexpr UINT BPB_TOT_SEC16 = 19;
constexpr UINT BPB_FAT_SZ16 = 22;
constexpr UINT BPB_TOT_SEC32 = 32;
constexpr UINT BPB_FAT_SZ32 = 36;
constexpr UINT BPB_EXT_FLAGS = 40;
constexpr UINT BPB_ROOT_CLUS = 44;
constexpr UINT BPB_FS_INFO = 48;
constexpr UINT SIGNATURE = 510;
constexpr UINT MBR_PART1 = 446;
constexpr UINT PART_TYPE = 4;
constexpr UINT PART_START = 8;
constexpr UINT FSI_LEAD_SIG = 0;
constexpr UINT FSI_STRUC_SIG = 484;
constexpr UINT FSI_FREE_COUNT = 488;
constexpr UINT FSI_NXT_FREE = 492;
constexpr UINT FSI_TRAIL_SIG = 508;
constexpr DWORD FSI_LEAD_SIGNATURE = 0x41615252;
constexpr DWORD FSI_STRUC_SIGNATURE = 0x61417272;
constexpr DWORD FSI_TRAIL_SIGNATURE = 0xAA550000;

// The work area of each drive; one drive.
constexpr BYTE VOLUMES = 1;
FATFS *volume_table[VOLUMES];

WORD ld_word(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }
DWORD ld_dword(const BYTE *p) { return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24); }
void st_word(BYTE *p, WORD v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
void st_dword(BYTE *p, DWORD v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// Whole sectors of file data pass through here: once the destination is aligned, a word at a
// time (the core loads a word from any address; __builtin_memcpy of four bytes is one load).
void mem_cpy(void *dst, const void *src, UINT n)
{
    BYTE *d = (BYTE *)dst;
    const BYTE *s = (const BYTE *)src;
    while (n != 0 && ((DWORD)(unsigned long)d & 3) != 0) {
        *d++ = *s++;
        n--;
    }
    for (; n >= 16; n -= 16) {
        DWORD w0, w1, w2, w3;
        __builtin_memcpy(&w0, s, 4);
        __builtin_memcpy(&w1, s + 4, 4);
        __builtin_memcpy(&w2, s + 8, 4);
        __builtin_memcpy(&w3, s + 12, 4);
        __builtin_memcpy(d, &w0, 4);
        __builtin_memcpy(d + 4, &w1, 4);
        __builtin_memcpy(d + 8, &w2, 4);
        __builtin_memcpy(d + 12, &w3, 4);
        d += 16;
        s += 16;
    }
    while (n--) {
        *d++ = *s++;
    }
}

// A word at a time once aligned: a fresh data sector is cleared for each line of a picture.
void mem_set(void *dst, BYTE v, UINT n)
{
    BYTE *d = (BYTE *)dst;
    while (n != 0 && ((DWORD)(unsigned long)d & 3) != 0) {
        *d++ = v;
        n--;
    }
    const DWORD w = v * 0x01010101u;
    for (; n >= 8; n -= 8) {
        __builtin_memcpy(d, &w, 4);
        __builtin_memcpy(d + 4, &w, 4);
        d += 8;
    }
    while (n--) {
        *d++ = v;
    }
}

bool mem_eq(const BYTE *a, const BYTE *b, UINT n)
{
    while (n--) {
        if (*a++ != *b++) {
            return false;
        }
    }
    return true;
}

// --- The windows ---------------------------------------------------------------------------

bool is_fat_sector(const FATFS *fs, DWORD sect) { return sect >= fs->fatbase && sect - fs->fatbase < fs->sects_fat; }

bool sync_fat(FATFS *fs);

// FAT sectors a FAT window moves on from with changes join the run held in FATFS::fat_run when
// they follow it on the disk, and the run goes to each copy of the FAT in one multi-sector call:
// a file growing through many FAT sectors (small clusters) would otherwise cost two lone writes
// per sector, each far slower on a card than a block of a multi-block write. The run is written
// before another sector joins that does not follow it, before it is full, before any of its
// sectors is read again, and first when the FAT is synced; so it is written no later, and in no
// other order, than the windows would have written its sectors one by one.

bool in_fat_run(const FATFS *fs, DWORD sect)
{
    return fs->fat_run_count != 0 && sect >= fs->fat_run_sect && sect - fs->fat_run_sect < fs->fat_run_count;
}

bool flush_fat_run(FATFS *fs)
{
    if (fs->fat_run_count == 0) {
        return true;
    }
    DWORD sect = fs->fat_run_sect;
    for (BYTE n = 0; n < fs->n_fats; n++, sect += fs->sects_fat) {
        if (disk_write(fs->drive, fs->fat_run, sect, fs->fat_run_count) != RES_OK) {
            return false; // kept, to be written again
        }
    }
    fs->fat_run_count = 0;
    return true;
}

// A FAT window's changes moved to the run, as it moves on to another sector.
bool hold_back(FATFS *fs, WINDOW *w)
{
    if (!w->dirty) {
        return true;
    }
    if (fs->fat_run_count != 0 &&
        (w->sect != fs->fat_run_sect + fs->fat_run_count || fs->fat_run_count == FF_FAT_RUN_SECTORS) &&
        !flush_fat_run(fs)) {
        return false;
    }
    if (fs->fat_run_count == 0) {
        fs->fat_run_sect = w->sect;
    }
    mem_cpy(&fs->fat_run[fs->fat_run_count * SECTOR_SIZE], w->buf, SECTOR_SIZE);
    fs->fat_run_count++;
    w->dirty = 0;
    return true;
}

// Writes a window back if it holds changes: a FAT sector to every copy of the FAT; and before
// a directory sector, the FAT changes it may point into.
bool write_back(FATFS *fs, WINDOW *w)
{
    if (!w->dirty) {
        return true;
    }
    if (w == &fs->win && !sync_fat(fs)) {
        return false;
    }
    DWORD sect = w->sect;
    if (disk_write(fs->drive, w->buf, sect, 1) != RES_OK) {
        return false;
    }
    if (is_fat_sector(fs, sect)) {
        for (BYTE n = 1; n < fs->n_fats; n++) {
            sect += fs->sects_fat;
            if (disk_write(fs->drive, w->buf, sect, 1) != RES_OK) {
                return false;
            }
        }
    }
    w->dirty = 0;
    return true;
}

// Makes a window hold the given sector. A failed write-back keeps the old sector and its
// changes; a failed read leaves the window holding nothing.
bool load_window(FATFS *fs, WINDOW *w, DWORD sector)
{
    if (sector == w->sect) {
        return true;
    }
    if (!(w == &fs->win ? write_back(fs, w) : hold_back(fs, w))) {
        return false;
    }
    if (in_fat_run(fs, sector) && !flush_fat_run(fs)) {
        return false; // the disk holds an old copy of it
    }
    if (disk_read(fs->drive, w->buf, sector, 1) != RES_OK) {
        w->sect = NO_SECTOR;
        return false;
    }
    w->sect = sector;
    return true;
}

// Makes a window stand for a sector whose old contents do not matter, filled with zeros,
// without reading it.
bool clear_window(FATFS *fs, WINDOW *w, DWORD sector)
{
    if (!write_back(fs, w)) {
        return false;
    }
    mem_set(w->buf, 0, SECTOR_SIZE);
    w->sect = sector;
    return true;
}

void drop_window(WINDOW *w)
{
    w->sect = NO_SECTOR;
    w->dirty = 0;
}

// The data window holds a run of sectors (DATA_WINDOW); these are its load, clear and
// write-back. Its run is written in one disk call.

// Where the data window holds a sector, 0 when it does not.
BYTE *data_sector(DATA_WINDOW *w, DWORD sect)
{
    if (w->sect == NO_SECTOR || sect < w->sect || sect - w->sect >= w->count) {
        return 0;
    }
    return &w->buf[(sect - w->sect) * SECTOR_SIZE];
}

bool data_write_back(FATFS *fs)
{
    DATA_WINDOW *w = &fs->data;
    if (!w->dirty) {
        return true;
    }
    if (disk_write(fs->drive, w->buf, w->sect, w->count) != RES_OK) {
        return false;
    }
    w->dirty = 0;
    return true;
}

// The sector in the data window, read unless it is there; 0 when the disk failed. A failed
// write-back keeps the old run and its changes; a failed read leaves the window holding nothing.
BYTE *data_load(FATFS *fs, DWORD sect)
{
    DATA_WINDOW *w = &fs->data;
    if (BYTE *held = data_sector(w, sect)) {
        return held;
    }
    if (!data_write_back(fs)) {
        return 0;
    }
    if (disk_read(fs->drive, w->buf, sect, 1) != RES_OK) {
        w->sect = NO_SECTOR;
        w->count = 0;
        return 0;
    }
    w->sect = sect;
    w->count = 1;
    return w->buf;
}

// The data window made to stand for one sector whose old contents do not matter, filled with
// zeros, without reading it.
BYTE *data_clear(FATFS *fs, DWORD sect)
{
    DATA_WINDOW *w = &fs->data;
    if (!data_write_back(fs)) {
        return 0;
    }
    mem_set(w->buf, 0, SECTOR_SIZE);
    w->sect = sect;
    w->count = 1;
    return w->buf;
}

void data_drop(DATA_WINDOW *w)
{
    w->sect = NO_SECTOR;
    w->count = 0;
    w->dirty = 0;
}

// --- The allocation table ------------------------------------------------------------------

DWORD clust2sect(const FATFS *fs, DWORD clust) { return fs->database + (clust - 2) * fs->csize; }

bool valid_cluster(const FATFS *fs, DWORD clust) { return clust >= 2 && clust < fs->max_clust; }

// The FAT window holding a sector of the first FAT, loaded into the one used longer ago when
// neither does; 0 when the disk failed.
WINDOW *fat_window(FATFS *fs, DWORD sect)
{
    BYTE i = fs->fat[0].sect == sect ? 0 : fs->fat[1].sect == sect ? 1 : fs->fat_next;
    if (!load_window(fs, &fs->fat[i], sect)) {
        return 0;
    }
    fs->fat_next = (BYTE)(1 - i);
    return &fs->fat[i];
}

// Writes the run of FAT sectors held back, then both FAT windows, the one used longer ago first:
// as a chain grows, a new cluster's end mark before the entry that links it in.
bool sync_fat(FATFS *fs)
{
    return flush_fat_run(fs) && write_back(fs, &fs->fat[fs->fat_next]) && write_back(fs, &fs->fat[1 - fs->fat_next]);
}

// The FAT entry of a cluster: 0 free, a next cluster, or a value >= max_clust for the end of a
// chain (or a bad cluster); 1 for a cluster number out of range, DISK_ERROR when the disk failed.
DWORD get_fat(FATFS *fs, DWORD clust)
{
    if (!valid_cluster(fs, clust)) {
        return 1;
    }
    switch (fs->fs_type) {
    case FS_FAT12: {
        // 12-bit entries: entry n starts at byte n * 1.5 and may straddle two sectors, each then
        // in a FAT window of its own.
        DWORD bc = clust + clust / 2;
        WINDOW *w = fat_window(fs, fs->fatbase + bc / SECTOR_SIZE);
        if (w == 0) {
            return DISK_ERROR;
        }
        UINT lo = w->buf[bc % SECTOR_SIZE];
        bc++;
        w = fat_window(fs, fs->fatbase + bc / SECTOR_SIZE);
        if (w == 0) {
            return DISK_ERROR;
        }
        UINT v = lo | ((UINT)w->buf[bc % SECTOR_SIZE] << 8);
        v = (clust & 1) ? (v >> 4) : (v & 0xFFF);
        return v >= 0xFF7 ? 0x0FFFFFFF : v;
    }
    case FS_FAT16: {
        WINDOW *w = fat_window(fs, fs->fatbase + clust / (SECTOR_SIZE / 2));
        if (w == 0) {
            return DISK_ERROR;
        }
        DWORD v = ld_word(&w->buf[(clust * 2) % SECTOR_SIZE]);
        return v >= 0xFFF7 ? 0x0FFFFFFF : v;
    }
    default: {
        WINDOW *w = fat_window(fs, fs->fatbase + clust / (SECTOR_SIZE / 4));
        if (w == 0) {
            return DISK_ERROR;
        }
        DWORD v = ld_dword(&w->buf[(clust * 4) % SECTOR_SIZE]) & 0x0FFFFFFF;
        return v >= 0x0FFFFFF7 ? 0x0FFFFFFF : v;
    }
    }
}

// Sets the FAT entry of a cluster; val 0x0FFFFFFF is the end mark of every FAT kind. The change
// stays in a FAT window until that is written back. On failure the entry is left as it was,
// never half changed.
bool put_fat(FATFS *fs, DWORD clust, DWORD val)
{
    if (!valid_cluster(fs, clust)) {
        return false;
    }
    WINDOW *w;
    switch (fs->fs_type) {
    case FS_FAT12: {
        val &= 0xFFF;
        DWORD bc = clust + clust / 2;
        w = fat_window(fs, fs->fatbase + bc / SECTOR_SIZE);
        if (w == 0) {
            return false;
        }
        BYTE *p = &w->buf[bc % SECTOR_SIZE];
        const BYTE old = *p;
        const BYTE was_dirty = w->dirty;
        *p = (clust & 1) ? (BYTE)((*p & 0x0F) | (val << 4)) : (BYTE)val;
        w->dirty = 1;
        bc++;
        WINDOW *second = fat_window(fs, fs->fatbase + bc / SECTOR_SIZE);
        if (second == 0) {
            // An entry split between two sectors must not keep one new half: it would point
            // anywhere. The other sector goes to the other window, so this one still holds
            // the first half.
            *p = old;
            w->dirty = was_dirty;
            return false;
        }
        w = second;
        p = &w->buf[bc % SECTOR_SIZE];
        *p = (clust & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
        break;
    }
    case FS_FAT16:
        w = fat_window(fs, fs->fatbase + clust / (SECTOR_SIZE / 2));
        if (w == 0) {
            return false;
        }
        st_word(&w->buf[(clust * 2) % SECTOR_SIZE], (WORD)val);
        break;
    default: {
        w = fat_window(fs, fs->fatbase + clust / (SECTOR_SIZE / 4));
        if (w == 0) {
            return false;
        }
        // The top four bits of a FAT32 entry are reserved and kept.
        BYTE *p = &w->buf[(clust * 4) % SECTOR_SIZE];
        st_dword(p, (ld_dword(p) & 0xF0000000) | (val & 0x0FFFFFFF));
        break;
    }
    }
    w->dirty = 1;
    return true;
}

// A cluster being taken was free, so whatever a window holds of it is stale: a directory's
// sector or a file's data from before it was freed. Letting it go keeps every sector in one
// window at most.
void forget_cluster(FATFS *fs, DWORD clust)
{
    DWORD first = clust2sect(fs, clust);
    if (fs->win.sect != NO_SECTOR && fs->win.sect >= first && fs->win.sect - first < fs->csize) {
        drop_window(&fs->win);
    }
    DATA_WINDOW *data = &fs->data;
    if (data->sect != NO_SECTOR && data->sect < first + fs->csize && first < data->sect + data->count) {
        data_drop(data);
    }
}

void free_count_change(FATFS *fs, bool freed)
{
    if (fs->free_clust != UNKNOWN) {
        fs->free_clust += freed ? 1 : (DWORD)-1;
    }
    fs->fsi_flag = 1;
}

// Frees the orphan chain (FATFS::orphan). The change that let go of it, an entry removed or
// emptied or a chain cut, reaches the disk first: the other way round, a failure in between
// would leave a chain in use that is marked free. On failure the orphan is kept from its first
// cluster not yet freed, so that the next operation frees the rest instead of losing it. The
// walk is bounded, so a chain that loops ends too.
bool free_orphan(FATFS *fs)
{
    if (fs->orphan == 0) {
        return true;
    }
    if (!sync_fat(fs) || !write_back(fs, &fs->win)) {
        return false;
    }
    DWORD clust = fs->orphan;
    for (DWORD steps = fs->max_clust; valid_cluster(fs, clust) && steps; steps--) {
        DWORD next = get_fat(fs, clust);
        if (next == DISK_ERROR) {
            fs->orphan = clust;
            return false;
        }
        if (next == 0) {
            break; // already free: the chain was broken here
        }
        if (!put_fat(fs, clust, 0)) {
            fs->orphan = clust;
            return false;
        }
        free_count_change(fs, true);
        clust = next;
    }
    fs->orphan = 0;
    return true;
}

// Lets go of the chain from clust on, once whatever made it an orphan is in a window: freed
// now as far as the disk allows, the rest by the next operation. Only one orphan is kept, so one
// left by an earlier failure is freed first; false, with nothing taken on, when it cannot be.
bool release_chain(FATFS *fs, DWORD clust)
{
    if (!free_orphan(fs)) {
        return false;
    }
    fs->orphan = clust;
    return free_orphan(fs);
}

// A free cluster, looked for from the one after clust (0: after the last one allocated), so that
// chains stay contiguous; 0 when the volume is full, DISK_ERROR when the disk failed.
DWORD find_free(FATFS *fs, DWORD clust)
{
    DWORD ncl = clust != 0 ? clust : fs->last_clust;
    if (!valid_cluster(fs, ncl)) {
        ncl = 1; // no hint: from cluster 2 on
    }
    for (DWORD examined = 0; examined < fs->max_clust - 2; examined++) {
        ncl++;
        if (ncl >= fs->max_clust) {
            ncl = 2;
        }
        DWORD v = get_fat(fs, ncl);
        if (v == DISK_ERROR || v == 0) {
            return v == 0 ? ncl : DISK_ERROR;
        }
    }
    return 0; // every cluster examined once
}

// Takes the free cluster ncl as the new end of the chain that ends at clust (0: as a chain of
// its own). Either both entries change or, as far as the disk allows, neither: a cluster marked
// taken that nothing points at would be lost to the volume.
bool link_cluster(FATFS *fs, DWORD clust, DWORD ncl)
{
    // The new cluster ends its chain before anything points at it.
    if (!put_fat(fs, ncl, 0x0FFFFFFF)) {
        return false;
    }
    if (clust != 0 && !put_fat(fs, clust, ncl)) {
        put_fat(fs, ncl, 0);
        return false;
    }
    fs->last_clust = ncl;
    free_count_change(fs, false);
    return true;
}

// Allocates a free cluster and links it after clust (0 starts a new chain). Returns the new
// cluster, 0 when the volume is full, DISK_ERROR when the disk failed.
DWORD create_chain(FATFS *fs, DWORD clust)
{
    DWORD ncl = find_free(fs, clust);
    if (ncl == 0 || ncl == DISK_ERROR) {
        return ncl;
    }
    if (!link_cluster(fs, clust, ncl)) {
        return DISK_ERROR;
    }
    forget_cluster(fs, ncl);
    return ncl;
}

// Writes the FSInfo sector of a FAT32 volume when its free count or hint has changed. The
// sector is made afresh rather than read: all of it but the two values is fixed, its signatures
// (the mount took it only with them) and zeros.
bool sync_fsinfo(FATFS *fs)
{
    if (fs->fs_type != FS_FAT32 || !fs->fsi_flag || fs->fsi_sector == 0) {
        fs->fsi_flag = 0;
        return true;
    }
    if (!clear_window(fs, &fs->win, fs->fsi_sector)) {
        return false;
    }
    BYTE *f = fs->win.buf;
    st_dword(&f[FSI_LEAD_SIG], FSI_LEAD_SIGNATURE);
    st_dword(&f[FSI_STRUC_SIG], FSI_STRUC_SIGNATURE);
    st_dword(&f[FSI_FREE_COUNT], fs->free_clust);
    st_dword(&f[FSI_NXT_FREE], valid_cluster(fs, fs->last_clust) ? fs->last_clust : UNKNOWN);
    st_dword(&f[FSI_TRAIL_SIG], FSI_TRAIL_SIGNATURE);
    fs->win.dirty = 1;
    fs->fsi_flag = 0;
    return true;
}

// Everything held back of the volume reaches the disk, an orphan chain freed first; the data
// window is left to the file it belongs to.
FRESULT sync_fs(FATFS *fs)
{
    if (!free_orphan(fs) || !sync_fat(fs) || !write_back(fs, &fs->win) || !sync_fsinfo(fs) ||
        !write_back(fs, &fs->win)) {
        return FR_RW_ERROR;
    }
    return disk_ioctl(fs->drive, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_RW_ERROR;
}

// --- Mounting ------------------------------------------------------------------------------

enum BootCheck { BOOT_FAT, BOOT_OTHER, BOOT_NONE, BOOT_DISK_ERROR };

// Is this sector a FAT boot sector with a usable parameter block? BOOT_OTHER when it carries the
// 0x55 0xAA signature but is something else (a partition table), BOOT_NONE without it.
BootCheck check_boot_sector(FATFS *fs, DWORD sect)
{
    if (!load_window(fs, &fs->win, sect)) {
        return BOOT_DISK_ERROR;
    }
    const BYTE *b = fs->win.buf;
    if (ld_word(&b[SIGNATURE]) != 0xAA55) {
        return BOOT_NONE;
    }
    // A boot sector begins with a jump over its parameter block.
    bool jump = b[0] == 0xEB || b[0] == 0xE9;
    BYTE spc = b[BPB_SEC_PER_CLUS];
    bool power_of_two = spc != 0 && (spc & (spc - 1)) == 0;
    if (!jump || ld_word(&b[BPB_BYTS_PER_SEC]) != SECTOR_SIZE || !power_of_two || ld_word(&b[BPB_RSVD_SEC_CNT]) == 0 ||
        b[BPB_NUM_FATS] == 0) {
        return BOOT_OTHER;
    }
    return BOOT_FAT;
}

// Reads the parameter block in win (the boot sector at bsect) into fs.
FRESULT load_geometry(FATFS *fs, DWORD bsect)
{
    const BYTE *b = fs->win.buf;
    DWORD fatsz = ld_word(&b[BPB_FAT_SZ16]);
    bool fat32_layout = fatsz == 0;
    if (fat32_layout) {
        fatsz = ld_dword(&b[BPB_FAT_SZ32]);
    }
    DWORD totsec = ld_word(&b[BPB_TOT_SEC16]);
    if (totsec == 0) {
        totsec = ld_dword(&b[BPB_TOT_SEC32]);
    }
    DWORD rsvd = ld_word(&b[BPB_RSVD_SEC_CNT]);
    DWORD n_rootdir = ld_word(&b[BPB_ROOT_ENT_CNT]);
    BYTE n_fats = b[BPB_NUM_FATS];
    BYTE csize = b[BPB_SEC_PER_CLUS];
    uint64_t sysect =
        (uint64_t)rsvd + (uint64_t)n_fats * fatsz + (n_rootdir * DIR_ENTRY_SIZE + SECTOR_SIZE - 1) / SECTOR_SIZE;
    if (fatsz == 0 || totsec == 0 || sysect >= totsec) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = (totsec - (DWORD)sysect) / csize;
    if (nclst == 0 || (uint64_t)bsect + totsec > 0xFFFFFFFFull) {
        return FR_NO_FILESYSTEM;
    }
    // The kind follows from the number of clusters alone.
    BYTE fmt = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
    uint64_t fat_bytes =
        fmt == FS_FAT12 ? (((uint64_t)nclst + 2) * 3 + 1) / 2 : ((uint64_t)nclst + 2) * (fmt == FS_FAT16 ? 2 : 4);
    if (fat_bytes > (uint64_t)fatsz * SECTOR_SIZE) {
        return FR_NO_FILESYSTEM;
    }
    if (fmt == FS_FAT32) {
        // Only mirrored FATs are kept: bit 7 of the extended flags selects a single active FAT.
        DWORD root = ld_dword(&b[BPB_ROOT_CLUS]);
        if (!fat32_layout || n_rootdir != 0 || (b[BPB_EXT_FLAGS] & 0x80) || root < 2 || root >= nclst + 2) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = root;
    } else {
        if (fat32_layout || n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = bsect + rsvd + n_fats * fatsz;
    }
    fs->fs_type = 0;
    fs->csize = csize;
    fs->n_fats = n_fats;
    fs->n_rootdir = (WORD)n_rootdir;
    fs->sects_fat = fatsz;
    fs->max_clust = nclst + 2;
    fs->fatbase = bsect + rsvd;
    fs->database = bsect + (DWORD)sysect;
    fs->last_clust = 1;
    fs->free_clust = UNKNOWN;
    fs->fsi_sector = 0;
    fs->fsi_flag = 0;
    if (fmt == FS_FAT32) {
        // FSInfo is only a hint: used when its signatures and values are sane, kept right after.
        // One that cannot be read is no reason to go without it: its count would stand still
        // while the volume changed, so the mount fails.
        DWORD fsi = ld_word(&b[BPB_FS_INFO]);
        if (fsi != 0 && fsi < rsvd) {
            if (!load_window(fs, &fs->win, bsect + fsi)) {
                return FR_RW_ERROR;
            }
            const BYTE *f = fs->win.buf;
            if (ld_dword(&f[FSI_LEAD_SIG]) == FSI_LEAD_SIGNATURE &&
                ld_dword(&f[FSI_STRUC_SIG]) == FSI_STRUC_SIGNATURE &&
                ld_dword(&f[FSI_TRAIL_SIG]) == FSI_TRAIL_SIGNATURE) {
                fs->fsi_sector = bsect + fsi;
                DWORD free_count = ld_dword(&f[FSI_FREE_COUNT]);
                DWORD next = ld_dword(&f[FSI_NXT_FREE]);
                if (free_count <= nclst) {
                    fs->free_clust = free_count;
                }
                if (valid_cluster(fs, next)) {
                    fs->last_clust = next;
                }
            }
        }
    }
    fs->fs_type = fmt;
    return FR_OK;
}

// Takes the drive prefix off the path and makes sure the volume is mounted.
FRESULT chk_mounted(const char **path, FATFS **rfs, bool for_write)
{
    const char *p = *path;
    BYTE drv = 0;
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
        drv = (BYTE)(p[0] - '0');
        p += 2;
    }
    *path = p;
    if (drv >= VOLUMES) {
        return FR_INVALID_DRIVE;
    }
    FATFS *fs = volume_table[drv];
    *rfs = fs;
    if (fs == 0) {
        return FR_NOT_ENABLED;
    }
    if (fs->fs_type != 0) {
        DSTATUS stat = disk_status(fs->drive);
        if (!(stat & STA_NOINIT)) {
            if (for_write && (stat & STA_PROTECT)) {
                return FR_WRITE_PROTECTED;
            }
            // What an earlier failure left undone is done before anything else, so that no
            // operation starts on a volume that is out of step, nor takes on a second orphan:
            // an orphan chain, and the FAT and directory sectors a refused write left in their
            // windows (a chain freed there only, say).
            bool held_back = fs->orphan != 0 || fs->win.dirty || fs->fat[0].dirty || fs->fat[1].dirty;
            if (held_back && !(stat & STA_PROTECT) && sync_fs(fs) != FR_OK) {
                return FR_RW_ERROR;
            }
            return FR_OK;
        }
    }
    // Mount afresh. Whatever the windows held belonged to the old mount and is dropped, and so
    // is an orphan chain: the disk may be another one now.
    fs->fs_type = 0;
    fs->drive = drv;
    drop_window(&fs->win);
    drop_window(&fs->fat[0]);
    drop_window(&fs->fat[1]);
    data_drop(&fs->data);
    fs->fat_next = 0;
    fs->fat_run_count = 0;
    fs->orphan = 0;
    DSTATUS stat = disk_initialize(drv);
    if (stat & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (for_write && (stat & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    DWORD bsect = 0;
    BootCheck fmt = check_boot_sector(fs, bsect);
    if (fmt == BOOT_OTHER) {
        // A partition table: the volume is the first partition.
        const BYTE *part = &fs->win.buf[MBR_PART1];
        if (part[PART_TYPE] != 0 && ld_dword(&part[PART_START]) != 0) {
            bsect = ld_dword(&part[PART_START]);
            fmt = check_boot_sector(fs, bsect);
        }
    }
    if (fmt == BOOT_DISK_ERROR) {
        return FR_RW_ERROR;
    }
    if (fmt != BOOT_FAT) {
        return FR_NO_FILESYSTEM;
    }
    FRESULT res = load_geometry(fs, bsect);
    if (res == FR_OK) {
        fs->id++;
    }
    return res;
}

// Is the object's volume still the one it was opened on, and the disk still up?
FRESULT validate(const FATFS *fs, WORD id)
{
    if (fs == 0 || fs->fs_type == 0 || fs->id != id) {
        return FR_INVALID_OBJECT;
    }
    if (disk_status(fs->drive) & STA_NOINIT) {
        return FR_NOT_READY;
    }
    return FR_OK;
}

// --- Directories ---------------------------------------------------------------------------

// A directory's first cluster as its DIR keeps it: 0 stands for the root on every kind.
DWORD dir_start_cluster(const FATFS *fs, DWORD clust)
{
    if (clust == 0 && fs->fs_type == FS_FAT32) {
        return fs->dirbase;
    }
    return clust;
}

DWORD entry_cluster(const FATFS *fs, const BYTE *dir)
{
    DWORD clust = ld_word(&dir[DIR_CLUST_LO]);
    if (fs->fs_type == FS_FAT32) {
        clust |= (DWORD)ld_word(&dir[DIR_CLUST_HI]) << 16;
    }
    return clust;
}

void set_entry_cluster(BYTE *dir, DWORD clust)
{
    st_word(&dir[DIR_CLUST_LO], (WORD)clust);
    st_word(&dir[DIR_CLUST_HI], (WORD)(clust >> 16));
}

// Positions the directory at its first entry.
FRESULT dir_rewind(DIR *dj)
{
    FATFS *fs = dj->fs;
    dj->index = 0;
    dj->clust = dj->sclust;
    if (dj->sclust == 0) {
        dj->sect = fs->dirbase;
        return FR_OK;
    }
    if (!valid_cluster(fs, dj->sclust)) {
        return FR_RW_ERROR;
    }
    dj->sect = clust2sect(fs, dj->sclust);
    return FR_OK;
}

// Zeroes every sector of a new directory cluster; win then holds its first sector.
bool clear_cluster(FATFS *fs, DWORD clust)
{
    forget_cluster(fs, clust);
    DWORD sect = clust2sect(fs, clust);
    if (!clear_window(fs, &fs->win, sect)) {
        return false;
    }
    for (BYTE n = 0; n < fs->csize; n++) {
        if (disk_write(fs->drive, fs->win.buf, sect + n, 1) != RES_OK) {
            fs->win.sect = NO_SECTOR;
            return false;
        }
    }
    return true;
}

// Moves to the next entry. At the end: FR_NO_FILE, or with stretch a new zeroed cluster is
// added to the directory (FR_DENIED when that is impossible: a fixed root, a full volume).
FRESULT dir_next(DIR *dj, bool stretch)
{
    FATFS *fs = dj->fs;
    DWORD i = (DWORD)dj->index + 1;
    if (i >= MAX_DIR_ENTRIES) {
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (i % (SECTOR_SIZE / DIR_ENTRY_SIZE) == 0) {
        if (dj->clust == 0) {
            if (i >= fs->n_rootdir) {
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            dj->sect++;
        } else if ((i / (SECTOR_SIZE / DIR_ENTRY_SIZE)) % fs->csize != 0) {
            dj->sect++;
        } else {
            DWORD next = get_fat(fs, dj->clust);
            if (next == DISK_ERROR || next < 2) {
                return FR_RW_ERROR;
            }
            if (next >= fs->max_clust) {
                if (!stretch) {
                    return FR_NO_FILE;
                }
                // The new cluster is zeroed before it joins the directory: a cluster that
                // joined it first and then could not be zeroed would show whatever it held as
                // entries.
                next = find_free(fs, dj->clust);
                if (next == 0) {
                    return FR_DENIED;
                }
                if (next == DISK_ERROR || !clear_cluster(fs, next) || !link_cluster(fs, dj->clust, next)) {
                    return FR_RW_ERROR;
                }
            }
            dj->clust = next;
            dj->sect = clust2sect(fs, next);
        }
    }
    dj->index = (WORD)i;
    return FR_OK;
}

// The entry the directory is positioned at, in win; 0 when the disk failed.
BYTE *dir_entry(DIR *dj)
{
    if (!load_window(dj->fs, &dj->fs->win, dj->sect)) {
        return 0;
    }
    return &dj->fs->win.buf[(dj->index % (SECTOR_SIZE / DIR_ENTRY_SIZE)) * DIR_ENTRY_SIZE];
}

BYTE lfn_checksum(const BYTE *name)
{
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++) {
        sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// Searches the directory from its start for the 8.3 name; on FR_OK it is positioned at the
// entry and *lfn_index is the first of the long-name parts that belong to it (or the entry's
// own index when it has none).
FRESULT dir_find(DIR *dj, const BYTE *name, WORD *lfn_index)
{
    FRESULT res = dir_rewind(dj);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn_start = 0;
    BYTE lfn_sum = 0;
    bool in_lfn = false;
    for (;;) {
        BYTE *dir = dir_entry(dj);
        if (dir == 0) {
            return FR_RW_ERROR;
        }
        BYTE c = dir[DIR_NAME];
        if (c == 0) {
            return FR_NO_FILE; // the end of the used entries
        }
        BYTE attr = dir[DIR_ATTR];
        if (c != DELETED && attr == AM_LFN) {
            if (!in_lfn || dir[LFN_CHECKSUM] != lfn_sum) {
                lfn_start = dj->index;
                lfn_sum = dir[LFN_CHECKSUM];
            }
            in_lfn = true;
        } else {
            if (c != DELETED && !(attr & AM_VOL) && mem_eq(dir, name, 11)) {
                *lfn_index = (in_lfn && lfn_sum == lfn_checksum(dir)) ? lfn_start : dj->index;
                return FR_OK;
            }
            in_lfn = false;
        }
        res = dir_next(dj, false);
        if (res != FR_OK) {
            return res;
        }
    }
}

// Positions the directory at a free entry, growing it when every entry is taken.
FRESULT dir_reserve(DIR *dj)
{
    FRESULT res = dir_rewind(dj);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        BYTE *dir = dir_entry(dj);
        if (dir == 0) {
            return FR_RW_ERROR;
        }
        if (dir[DIR_NAME] == 0 || dir[DIR_NAME] == DELETED) {
            return FR_OK;
        }
        res = dir_next(dj, true);
        if (res != FR_OK) {
            return res;
        }
    }
}

// Takes one path component as an 11-byte 8.3 name (blank-padded, upper case) and steps past it
// and the separators after it.
FRESULT create_name(BYTE *name, const char **path)
{
    const BYTE *p = (const BYTE *)*path;
    mem_set(name, ' ', 11);
    UINT len = 0;
    while (p[len] != 0 && p[len] != '/') {
        len++;
    }
    const BYTE *next = p + len;
    while (*next == '/') {
        next++;
    }
    *path = (const char *)next;
    // The two names a subdirectory keeps for itself and its parent.
    if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.')) {
        name[0] = '.';
        if (len == 2) {
            name[1] = '.';
        }
        return FR_OK;
    }
    UINT i = 0;
    UINT limit = 8;
    bool in_ext = false;
    for (UINT k = 0; k < len; k++) {
        BYTE c = p[k];
        if (c == '.') {
            if (in_ext || i == 0) {
                return FR_INVALID_NAME;
            }
            in_ext = true;
            i = 8;
            limit = 11;
            continue;
        }
        if (c <= ' ' || c == 0x7F) {
            return FR_INVALID_NAME;
        }
        for (const char *bad = "\"*+,:;<=>?[\\]|"; *bad; bad++) {
            if (c == (BYTE)*bad) {
                return FR_INVALID_NAME;
            }
        }
        if (i >= limit) {
            return FR_INVALID_NAME;
        }
        if (c >= 'a' && c <= 'z') {
            c = (BYTE)(c - 'a' + 'A');
        }
        name[i++] = c;
    }
    if (name[0] == ' ') {
        return FR_INVALID_NAME;
    }
    if (name[0] == DELETED) {
        name[0] = E5_STAND_IN;
    }
    return FR_OK;
}

// Follows a path from the root. On FR_OK, *dir is the last component's entry in the sector
// window win, or 0 when the path names the root itself; the directory object is positioned at it.
// On FR_NO_FILE the directory object is the one the last component would be in.
FRESULT follow_path(DIR *dj, const char *path, BYTE *name, BYTE **dir, WORD *lfn_index)
{
    while (*path == '/') {
        path++;
    }
    dj->sclust = dir_start_cluster(dj->fs, 0);
    *dir = 0;
    FRESULT res = dir_rewind(dj);
    if (res != FR_OK || *path == 0) {
        return res;
    }
    for (;;) {
        res = create_name(name, &path);
        if (res != FR_OK) {
            return res;
        }
        bool last = *path == 0;
        res = dir_find(dj, name, lfn_index);
        if (res != FR_OK) {
            return (res == FR_NO_FILE && !last) ? FR_NO_PATH : res;
        }
        BYTE *entry = dir_entry(dj);
        if (entry == 0) {
            return FR_RW_ERROR;
        }
        if (last) {
            *dir = entry;
            return FR_OK;
        }
        if (!(entry[DIR_ATTR] & AM_DIR)) {
            return FR_NO_PATH;
        }
        dj->sclust = dir_start_cluster(dj->fs, entry_cluster(dj->fs, entry));
        res = dir_rewind(dj);
        if (res != FR_OK) {
            return res;
        }
    }
}

void stamp_entry(BYTE *dir, bool created)
{
    DWORD tm = get_fattime();
    if (created) {
        dir[DIR_CRT_TENTH] = 0;
        st_dword(&dir[DIR_CRT_TIME], tm);
    }
    st_dword(&dir[DIR_WRT_TIME], tm);
    st_word(&dir[DIR_ACC_DATE], (WORD)(tm >> 16));
}

// --- Files ---------------------------------------------------------------------------------

// Steps the file to the cluster that holds byte fptr, at a cluster's start. With allocate, the
// chain grows when it ends there. Returns the cluster, 0 when it ends (or, allocating, the
// volume is full), DISK_ERROR for a disk failure or a broken chain.
DWORD file_next_cluster(FIL *fp, bool allocate)
{
    FATFS *fs = fp->fs;
    DWORD clust;
    if (fp->fptr == 0) {
        clust = fp->org_clust;
        if (clust == 0) {
            if (!allocate) {
                return 0;
            }
            clust = create_chain(fs, 0);
            if (clust != 0 && clust != DISK_ERROR) {
                fp->org_clust = clust;
            }
            return clust;
        }
    } else {
        clust = get_fat(fs, fp->curr_clust);
        if (clust == DISK_ERROR || clust < 2) {
            return DISK_ERROR;
        }
        if (clust >= fs->max_clust) {
            return allocate ? create_chain(fs, fp->curr_clust) : 0;
        }
    }
    return valid_cluster(fs, clust) ? clust : DISK_ERROR;
}

// The number of sectors from the file's current sector on that lie back to back on the disk,
// at most want: the rest of the current cluster and the clusters after it while the chain runs
// on contiguously. With allocate, clusters are added to the chain for it as far as they come
// out contiguous.
DWORD contiguous_run(FIL *fp, DWORD csect, DWORD want, bool allocate)
{
    FATFS *fs = fp->fs;
    DWORD run = fs->csize - csect;
    DWORD clust = fp->curr_clust;
    while (run < want) {
        DWORD next = get_fat(fs, clust);
        if (next >= fs->max_clust && next != DISK_ERROR && allocate) {
            next = create_chain(fs, clust);
        }
        if (next != clust + 1) {
            break; // not contiguous, end of chain, full or failed: the caller's next step sees it
        }
        clust = next;
        run += fs->csize;
    }
    return run < want ? run : want;
}

// Frees the clusters past the file's size. A write that failed may have taken clusters for data
// that never got there: they were allocated ahead of the data, or the data did not arrive.
bool trim_chain(FIL *fp)
{
    FATFS *fs = fp->fs;
    if (fp->org_clust == 0) {
        return true;
    }
    DWORD tail = fp->org_clust;
    if (fp->fsize == 0) {
        fp->org_clust = 0;
    } else {
        DWORD last = fp->org_clust;
        for (DWORD n = (fp->fsize - 1) / (fs->csize * SECTOR_SIZE); n != 0; n--) {
            last = get_fat(fs, last);
            if (!valid_cluster(fs, last)) {
                return false; // a disk failure, or a chain shorter than the size
            }
        }
        tail = get_fat(fs, last);
        if (tail == DISK_ERROR || tail < 2) {
            return false;
        }
        if (tail >= fs->max_clust) {
            return true; // the chain ends where the data do
        }
        // The chain is cut before its tail is freed: the other way round, a failure in between
        // would leave it running into free clusters.
        if (!free_orphan(fs) || !put_fat(fs, last, 0x0FFFFFFF)) {
            return false;
        }
    }
    return release_chain(fs, tail);
}

// Where in the file the sector in the data window lies, when the window holds data of this file
// not yet on the disk; NO_OFFSET otherwise.
DWORD buffered_offset(const FIL *fp)
{
    const DATA_WINDOW *w = &fp->fs->data;
    if (!w->dirty || w->sect == NO_SECTOR || w->sect != fp->buf_sect || fp->buf_ofs >= fp->fsize) {
        return NO_OFFSET;
    }
    return fp->buf_ofs;
}

enum Direction { TO_FILE, FROM_FILE };

// Moves whole sectors straight between the caller and the disk, in one call however many they
// are; keeps the data window in step where it holds some of them.
bool transfer_sectors(FATFS *fs, BYTE *buff, DWORD sect, DWORD count, Direction dir)
{
    DATA_WINDOW *w = &fs->data;
    // The sectors both hold: first to end.
    DWORD first = 0, end = 0;
    if (w->sect != NO_SECTOR && w->sect < sect + count && sect < w->sect + w->count) {
        first = w->sect > sect ? w->sect : sect;
        end = w->sect + w->count < sect + count ? w->sect + w->count : sect + count;
    }
    if (dir == TO_FILE) {
        if (disk_write(fs->drive, buff, sect, (BYTE)count) != RES_OK) {
            return false;
        }
        if (first != end) {
            mem_cpy(&w->buf[(first - w->sect) * SECTOR_SIZE], buff + (first - sect) * SECTOR_SIZE,
                    (end - first) * SECTOR_SIZE);
            if (first == w->sect && end == w->sect + w->count) {
                w->dirty = 0; // all it held is on the disk now
            }
        }
    } else {
        if (disk_read(fs->drive, buff, sect, (BYTE)count) != RES_OK) {
            return false;
        }
        if (first != end && w->dirty) {
            mem_cpy(buff + (first - sect) * SECTOR_SIZE, &w->buf[(first - w->sect) * SECTOR_SIZE],
                    (end - first) * SECTOR_SIZE);
        }
    }
    return true;
}

// Can the file be read (FA_READ) or written (FA_WRITE) now?
FRESULT usable_for(const FIL *fp, BYTE mode)
{
    FRESULT res = validate(fp->fs, fp->id);
    if (res != FR_OK) {
        return res;
    }
    if (fp->flag & FA__ERROR) {
        return FR_RW_ERROR;
    }
    return (fp->flag & mode) ? FR_OK : FR_DENIED;
}

// The one loop of f_read and f_write: moves left bytes between the caller's data and the file at
// its pointer, counting them into *done. Each step starts where the pointer is. At a cluster's
// start it steps the chain (a write grows it; a full volume ends the write short, without an
// error). Whole sectors move straight between the caller and the disk in runs of contiguous
// sectors, or, for a write right after the file's data the data window holds, join that run;
// a part of a sector goes through the data window. A disk failure, or a chain shorter than the
// file's size, puts the file in error.
FRESULT move_data(FIL *fp, BYTE *data, DWORD left, WORD *done, Direction dir)
{
    FATFS *fs = fp->fs;
    DATA_WINDOW *w = &fs->data;
    const bool writing = dir == TO_FILE;
    while (left != 0) {
        DWORD offset = fp->fptr % SECTOR_SIZE;
        DWORD csect = (fp->fptr / SECTOR_SIZE) & (fs->csize - 1);
        if (offset == 0 && csect == 0) {
            DWORD clust = file_next_cluster(fp, writing);
            if (clust == 0 && writing) {
                break; // the volume is full: a short write
            }
            if (clust == 0 || clust == DISK_ERROR) {
                fp->flag |= FA__ERROR;
                return FR_RW_ERROR;
            }
            fp->curr_clust = clust;
        }
        DWORD sect = clust2sect(fs, fp->curr_clust) + csect;
        DWORD n;
        if (offset == 0 && left >= SECTOR_SIZE) {
            const bool join = writing && w->dirty && w->sect == fp->buf_sect && sect == w->sect + w->count &&
                              w->count < FF_DATA_SECTORS;
            DWORD most = join ? FF_DATA_SECTORS - w->count : 255;
            DWORD whole = left / SECTOR_SIZE;
            DWORD count = contiguous_run(fp, csect, whole < most ? whole : most, writing);
            if (join) {
                mem_cpy(&w->buf[w->count * SECTOR_SIZE], data, count * SECTOR_SIZE);
                w->count = (BYTE)(w->count + count);
            } else if (!transfer_sectors(fs, data, sect, count, dir)) {
                fp->flag |= FA__ERROR;
                return FR_RW_ERROR;
            }
            fp->curr_clust += (csect + count - 1) / fs->csize;
            n = count * SECTOR_SIZE;
        } else {
            // A sector wholly past the end of the file has nothing worth reading.
            const bool fresh = writing && offset == 0 && fp->fptr >= fp->fsize && !data_sector(w, sect);
            BYTE *held = fresh ? data_clear(fs, sect) : data_load(fs, sect);
            if (!held) {
                fp->flag |= FA__ERROR;
                return FR_RW_ERROR;
            }
            n = SECTOR_SIZE - offset;
            if (n > left) {
                n = left;
            }
            if (writing) {
                mem_cpy(held + offset, data, n);
                w->dirty = 1;
                fp->buf_sect = w->sect;
                fp->buf_ofs = fp->fptr - offset - (sect - w->sect) * SECTOR_SIZE;
            } else {
                mem_cpy(data, held + offset, n);
            }
        }
        data += n;
        fp->fptr += n;
        left -= n;
        *done = (WORD)(*done + n);
        if (writing) {
            fp->flag |= FA__WRITTEN;
            if (fp->fptr > fp->fsize) {
                fp->fsize = fp->fptr;
            }
        }
    }
    return FR_OK;
}

// Settles a written file on the disk: its data, its chain and its entry. After a failed disk
// operation the file is made to hold what the disk really has: the clusters taken past its data
// are freed; and when the disk refuses the file's sector in the data window a second time (the first
// refusal put the file in error), the file ends before that sector, and FR_RW_ERROR says that
// bytes reported written were lost. *settled tells whether the file's state is on the disk now.
FRESULT sync_file(FIL *fp, bool *settled)
{
    *settled = false;
    FRESULT res = validate(fp->fs, fp->id);
    if (res != FR_OK) {
        return res;
    }
    FATFS *fs = fp->fs;
    const bool failed = (fp->flag & (FA_WRITE | FA__ERROR)) == (FA_WRITE | FA__ERROR);
    if (!(fp->flag & FA__WRITTEN) && !failed) {
        *settled = true;
        return FR_OK;
    }
    if (!data_write_back(fs)) {
        DWORD lost = failed ? buffered_offset(fp) : NO_OFFSET;
        fp->flag |= FA__ERROR;
        if (lost == NO_OFFSET) {
            return FR_RW_ERROR; // a retry may get it written
        }
        data_drop(&fs->data);
        // The size the entry on the disk records was all there when the entry was written,
        // that sector included, so the file need not end before it.
        if (load_window(fs, &fs->win, fp->dir_sect)) {
            DWORD recorded = ld_dword(&fs->win.buf[fp->dir_ofs + DIR_SIZE]);
            if (recorded > lost) {
                lost = recorded;
            }
        }
        if (lost < fp->fsize) {
            fp->fsize = lost;
        }
        fp->flag |= FA__LOST;
    }
    if (failed && !trim_chain(fp)) {
        return FR_RW_ERROR;
    }
    if (!load_window(fs, &fs->win, fp->dir_sect)) {
        fp->flag |= FA__ERROR;
        return FR_RW_ERROR;
    }
    BYTE *dir = &fs->win.buf[fp->dir_ofs];
    st_dword(&dir[DIR_SIZE], fp->fsize);
    set_entry_cluster(dir, fp->org_clust);
    dir[DIR_ATTR] |= AM_ARC;
    stamp_entry(dir, false);
    fs->win.dirty = 1;
    res = sync_fs(fs);
    if (res != FR_OK) {
        fp->flag |= FA__ERROR;
        return res;
    }
    fp->flag &= (BYTE)~FA__WRITTEN;
    *settled = true;
    return (fp->flag & FA__LOST) ? FR_RW_ERROR : FR_OK;
}

} // namespace

FRESULT f_mount(BYTE drv, FATFS *fs)
{
    if (drv >= VOLUMES) {
        return FR_INVALID_DRIVE;
    }
    if (volume_table[drv] != 0) {
        volume_table[drv]->fs_type = 0;
    }
    volume_table[drv] = fs;
    if (fs != 0) {
        fs->fs_type = 0;
    }
    return FR_OK;
}

FRESULT f_open(FIL *fp, const char *path, BYTE mode)
{
    fp->fs = 0;
    mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
    const BYTE creating = FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
    DIR dj;
    FRESULT res = chk_mounted(&path, &dj.fs, (mode & (FA_WRITE | creating)) != 0);
    if (res != FR_OK) {
        return res;
    }
    FATFS *fs = dj.fs;
    BYTE name[11];
    BYTE *dir;
    WORD lfn_index;
    res = follow_path(&dj, path, name, &dir, &lfn_index);
    if (res == FR_OK && dir == 0) {
        return FR_INVALID_NAME; // the root is not a file
    }
    if ((res == FR_OK || res == FR_NO_FILE) && name[0] == '.') {
        // A directory's own or parent entry is no file; the root has neither, and creating one
        // there would put an entry of that name in it.
        return FR_INVALID_NAME;
    }
    bool changed = false;
    if (mode & creating) {
        if (res == FR_NO_FILE) {
            res = dir_reserve(&dj);
            if (res != FR_OK) {
                return res;
            }
            dir = dir_entry(&dj);
            if (dir == 0) {
                return FR_RW_ERROR;
            }
            mem_set(dir, 0, DIR_ENTRY_SIZE);
            mem_cpy(&dir[DIR_NAME], name, 11);
            dir[DIR_ATTR] = AM_ARC;
            stamp_entry(dir, true);
            fs->win.dirty = 1;
            changed = true;
        } else if (res != FR_OK) {
            return res;
        } else if (mode & FA_CREATE_NEW) {
            return FR_EXIST;
        } else if (dir[DIR_ATTR] & (AM_RDO | AM_DIR)) {
            return FR_DENIED;
        } else if (mode & FA_CREATE_ALWAYS) {
            DWORD clust = entry_cluster(fs, dir);
            set_entry_cluster(dir, 0);
            st_dword(&dir[DIR_SIZE], 0);
            dir[DIR_ATTR] |= AM_ARC;
            stamp_entry(dir, true);
            fs->win.dirty = 1;
            changed = true;
            // The old chain is freed by the sync below, once the emptied entry is on the disk;
            // the new data may take its space again.
            if (clust != 0) {
                fs->orphan = clust;
                fs->last_clust = clust - 1;
            }
        }
    } else {
        if (res != FR_OK) {
            return res;
        }
        if (dir[DIR_ATTR] & AM_DIR) {
            return FR_NO_FILE;
        }
        if ((mode & FA_WRITE) && (dir[DIR_ATTR] & AM_RDO)) {
            return FR_DENIED;
        }
    }
    fp->dir_sect = fs->win.sect;
    fp->dir_ofs = (WORD)(dir - fs->win.buf);
    fp->buf_sect = NO_SECTOR;
    fp->buf_ofs = 0;
    fp->org_clust = entry_cluster(fs, dir);
    fp->fsize = ld_dword(&dir[DIR_SIZE]);
    fp->fptr = 0;
    fp->curr_clust = 0;
    fp->flag = mode & (FA_READ | FA_WRITE);
    if (changed) {
        // A new or emptied file is on the disk before the caller hears of it.
        res = sync_fs(fs);
        if (res != FR_OK) {
            return res;
        }
    }
    fp->fs = fs;
    fp->id = fs->id;
    return FR_OK;
}

FRESULT f_read(FIL *fp, void *buff, WORD btr, WORD *br)
{
    *br = 0;
    FRESULT res = usable_for(fp, FA_READ);
    if (res != FR_OK) {
        return res;
    }
    DWORD remain = fp->fsize - fp->fptr;
    return move_data(fp, (BYTE *)buff, btr < remain ? btr : remain, br, FROM_FILE);
}

FRESULT f_write(FIL *fp, const void *buff, WORD btw, WORD *bw)
{
    *bw = 0;
    FRESULT res = usable_for(fp, FA_WRITE);
    if (res != FR_OK) {
        return res;
    }
    DWORD left = btw;
    if (left > 0xFFFFFFFF - fp->fptr) {
        left = 0xFFFFFFFF - fp->fptr; // a FAT file holds at most 4 GiB - 1
    }
    // Only read from: the caller's bytes go to the disk or into the data window.
    return move_data(fp, (BYTE *)buff, left, bw, TO_FILE);
}

FRESULT f_sync(FIL *fp)
{
    bool settled;
    return sync_file(fp, &settled);
}

// A file whose state is on the disk is closed even when data of it were lost.
//
// Callers close once and do not come back (the picture save makes no second attempt), so a
// close must not leave the file's last data waiting in the data window: a refused write-back of
// them would keep the window taken for good, the file unrecorded and every later call failing. When
// the disk refuses the file's buffered sector, that sector gets its second attempt here, and
// when refused again the file is settled without it: the entry records the data that reached
// the disk.
FRESULT f_close(FIL *fp)
{
    bool settled;
    FRESULT res = sync_file(fp, &settled);
    if (!settled && res == FR_RW_ERROR && buffered_offset(fp) != NO_OFFSET) {
        res = sync_file(fp, &settled);
    }
    if (settled) {
        fp->fs = 0;
    }
    return res;
}

FRESULT f_opendir(DIR *dj, const char *path)
{
    FATFS *fs;
    FRESULT res = chk_mounted(&path, &fs, false);
    if (res != FR_OK) {
        dj->fs = 0;
        return res;
    }
    dj->fs = fs;
    BYTE name[11];
    BYTE *dir;
    WORD lfn_index;
    res = follow_path(dj, path, name, &dir, &lfn_index);
    if (res == FR_OK && dir != 0) {
        if (!(dir[DIR_ATTR] & AM_DIR)) {
            res = FR_NO_PATH;
        } else {
            dj->sclust = dir_start_cluster(fs, entry_cluster(fs, dir));
            res = dir_rewind(dj);
        }
    }
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res != FR_OK) {
        dj->fs = 0;
        return res;
    }
    dj->id = fs->id;
    return FR_OK;
}

FRESULT f_readdir(DIR *dj, FILINFO *finfo)
{
    finfo->fname[0] = 0;
    FRESULT res = validate(dj->fs, dj->id);
    if (res != FR_OK) {
        return res;
    }
    while (dj->sect != 0) {
        BYTE *dir = dir_entry(dj);
        if (dir == 0) {
            return FR_RW_ERROR;
        }
        BYTE c = dir[DIR_NAME];
        if (c == 0) {
            dj->sect = 0;
            break;
        }
        bool visible = c != DELETED && !(dir[DIR_ATTR] & AM_VOL);
        if (visible) {
            char *p = finfo->fname;
            for (UINT i = 0; i < 8 && dir[i] != ' '; i++) {
                *p++ = (char)(i == 0 && dir[i] == E5_STAND_IN ? DELETED : dir[i]);
            }
            if (dir[8] != ' ') {
                *p++ = '.';
                for (UINT i = 8; i < 11 && dir[i] != ' '; i++) {
                    *p++ = (char)dir[i];
                }
            }
            *p = 0;
            finfo->fattrib = dir[DIR_ATTR];
            finfo->fsize = ld_dword(&dir[DIR_SIZE]);
            finfo->fdate = ld_word(&dir[DIR_WRT_DATE]);
            finfo->ftime = ld_word(&dir[DIR_WRT_TIME]);
        }
        res = dir_next(dj, false);
        if (res == FR_NO_FILE) {
            dj->sect = 0;
        } else if (res != FR_OK) {
            return res;
        }
        if (visible) {
            return FR_OK;
        }
    }
    return FR_OK;
}

FRESULT f_unlink(const char *path)
{
    DIR dj;
    FRESULT res = chk_mounted(&path, &dj.fs, true);
    if (res != FR_OK) {
        return res;
    }
    FATFS *fs = dj.fs;
    BYTE name[11];
    BYTE *dir;
    WORD lfn_index;
    res = follow_path(&dj, path, name, &dir, &lfn_index);
    if (res != FR_OK) {
        return res;
    }
    if (dir == 0 || name[0] == '.') {
        return FR_INVALID_NAME; // the root, or a directory's own or parent entry
    }
    if (dir[DIR_ATTR] & AM_RDO) {
        return FR_DENIED;
    }
    WORD index = dj.index;
    DWORD clust = entry_cluster(fs, dir);
    if (dir[DIR_ATTR] & AM_DIR) {
        // Only an empty directory goes: nothing in it but its "." and ".." entries.
        DIR sub;
        sub.fs = fs;
        sub.sclust = clust;
        res = dir_rewind(&sub);
        while (res == FR_OK) {
            BYTE *e = dir_entry(&sub);
            if (e == 0) {
                return FR_RW_ERROR;
            }
            if (e[DIR_NAME] == 0) {
                break;
            }
            if (e[DIR_NAME] != DELETED && e[DIR_NAME] != '.') {
                return FR_DENIED;
            }
            res = dir_next(&sub, false);
        }
        if (res != FR_OK && res != FR_NO_FILE) {
            return res;
        }
    }
    // The long-name parts first, then the entry itself.
    res = dir_rewind(&dj);
    while (res == FR_OK && dj.index < lfn_index) {
        res = dir_next(&dj, false);
    }
    while (res == FR_OK) {
        BYTE *e = dir_entry(&dj);
        if (e == 0) {
            return FR_RW_ERROR;
        }
        e[DIR_NAME] = DELETED;
        fs->win.dirty = 1;
        if (dj.index == index) {
            break;
        }
        res = dir_next(&dj, false);
    }
    if (res != FR_OK) {
        return res;
    }
    // Freed by the sync, once the removed entry is on the disk (chk_mounted left no orphan).
    fs->orphan = clust;
    return sync_fs(fs);
}
