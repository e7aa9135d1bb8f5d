// Our FAT file system module: FAT12, FAT16 and FAT32 volumes on 512-byte sectors, with or
// without a partition table, over the disk operations of storage/diskio.h.
//
// One volume (drive 0). Names are 8.3 names: "0:/IMAGE000.BMP", "dir/file.txt"; lower case is
// taken as upper case, "/" separates directories, the drive prefix "0:" is optional. Long-name
// entries written by other systems are skipped when searching, and removed with their file.
//
// All state lives in the objects below and in one table of registered work areas; the work area
// holds the sector buffers. Nothing is allocated. The volume is mounted lazily: every call with a
// path mounts it again unless it is mounted and the disk still reports itself initialised.
#pragma once

#include "storage/diskio.h"

// Results.
typedef enum {
    FR_OK = 0,
    FR_NOT_READY = 1,       // the disk did not initialise
    FR_NO_FILE = 2,         // no such file
    FR_NO_PATH = 3,         // a directory on the way does not exist
    FR_INVALID_NAME = 4,    // not an 8.3 name
    FR_INVALID_DRIVE = 5,   // a drive other than 0
    FR_DENIED = 6,          // no access (read-only, a directory, not opened for it) or no room for an entry
    FR_EXIST = 7,           // the file exists (create new)
    FR_RW_ERROR = 8,        // a disk operation failed, or the volume's structure is broken
    FR_WRITE_PROTECTED = 9, // the medium is write-protected
    FR_NOT_ENABLED = 10,    // no work area registered for the drive
    FR_NO_FILESYSTEM = 11,  // no FAT volume on the disk
    FR_INVALID_OBJECT = 12, // the object is not open, or its volume was mounted again
    FR_MKFS_ABORTED = 13    // (kept for the numbering; this module does not format)
} FRESULT;

// f_open modes.
#define FA_OPEN_EXISTING 0x00 // open an existing file, no data access
#define FA_READ          0x01
#define FA_WRITE         0x02
#define FA_CREATE_NEW    0x04 // create; FR_EXIST if it exists
#define FA_CREATE_ALWAYS 0x08 // create, or cut an existing file to 0 bytes
#define FA_OPEN_ALWAYS   0x10 // open, or create when it does not exist

// Directory entry attributes.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_VOL 0x08
#define AM_LFN 0x0F // all four low bits: a long-name part
#define AM_DIR 0x10
#define AM_ARC 0x20

// File system kinds (FATFS::fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3

// One sector held in memory.
typedef struct {
    DWORD sect; // the sector, 0xFFFFFFFF for none
    BYTE dirty; // holds changes not yet written
    BYTE buf[512];
} WINDOW;

// Sectors of file data held in memory, back to back on the disk: one that a read or write
// covers only in part, or such a sector of a written file followed by the whole sectors written
// after it, so that they go to the disk together in one multi-sector write.
#define FF_DATA_SECTORS    8
// FAT sectors a growing file has finished with, held to be written together (FATFS::fat_run).
#define FF_FAT_RUN_SECTORS 8
typedef struct {
    DWORD sect; // the first sector, 0xFFFFFFFF for none
    BYTE dirty; // holds changes not yet written
    BYTE count; // sectors held from sect on
    BYTE buf[FF_DATA_SECTORS * 512];
} DATA_WINDOW;

// A registered volume: its geometry, its free-space hints and its sector buffers. Each buffer
// has one kind of sector, so that writing a file does not make them take turns: the FAT
// sectors its chain grows through, the directory sector of its entry and its data sectors that
// a write covers only in part all stay in memory together.
typedef struct {
    WORD id;                                // mount count; objects remember it to notice a later mount
    BYTE fs_type;                           // 0 until mounted, then FS_FAT12, FS_FAT16 or FS_FAT32
    BYTE drive;                             // physical drive
    BYTE csize;                             // sectors per cluster
    BYTE n_fats;                            // copies of the FAT
    BYTE fat_next;                          // the FAT window used longer ago: the one to take for another FAT sector
    BYTE fsi_flag;                          // free count or hint changed since the FSInfo sector was written
    WORD n_rootdir;                         // entries of the fixed root directory (FAT12/16)
    DWORD sects_fat;                        // sectors per FAT copy
    DWORD max_clust;                        // clusters + 2: the first number past the last cluster
    DWORD fatbase;                          // first sector of the first FAT
    DWORD dirbase;                          // root directory: first sector (FAT12/16) or first cluster (FAT32)
    DWORD database;                         // first sector of cluster 2
    DWORD fsi_sector;                       // FSInfo sector (FAT32), 0 when there is none usable
    DWORD last_clust;                       // last cluster allocated: the search for a free one starts after it
    DWORD free_clust;                       // free clusters, 0xFFFFFFFF when not known
    DWORD orphan;                           // a chain no entry points at any more, from its first cluster not yet
                                            // freed; 0 for none. Freed by the next operation when a failure stopped it.
    WINDOW win;                             // directory sectors, the boot and FSInfo sectors
    WINDOW fat[2];                          // FAT sectors (both copies written from here); two, so that a FAT12 entry
                                            // that lies across two sectors has both at hand
    DWORD fat_run_sect;                     // the first of the FAT sectors held in fat_run
    BYTE fat_run_count;                     // how many, 0 for none
    BYTE fat_run[FF_FAT_RUN_SECTORS * 512]; // changed FAT sectors the FAT windows moved on
                                            // from, back to back, not yet written: they go to each copy in one call
    DATA_WINDOW data;                       // file data: a sector that a read or write covers only in part, and the
                                            // whole sectors a write puts after it
} FATFS;

// An open file. Parts of sectors go through the volume's data window, and so do the whole
// sectors a write puts after a part sector held there (up to the window's size): they go to the
// disk with it. Other whole sectors go straight between the caller's buffer and the disk, as
// many at a time as lie back to back.
typedef struct {
    FATFS *fs; // volume, 0 when not open
    WORD id;   // the volume's mount count at open
    BYTE flag; // FA_READ, FA_WRITE and the internal bits of ff.cpp
    BYTE pad;
    DWORD fptr;       // read/write position
    DWORD fsize;      // size in bytes
    DWORD org_clust;  // first cluster, 0 for an empty file
    DWORD curr_clust; // cluster of the byte before fptr (of fptr itself at a cluster's start)
    DWORD dir_sect;   // sector of the directory entry
    WORD dir_ofs;     // its byte offset in that sector
    DWORD buf_sect;   // the first sector of the data window when this file last wrote into it
    DWORD buf_ofs;    // where that sector lies in the file
} FIL;

// An open directory, positioned at an entry.
typedef struct {
    FATFS *fs;    // volume, 0 when not open
    WORD id;      // the volume's mount count at open
    WORD index;   // entry number within the directory
    DWORD sclust; // first cluster, 0 for the fixed root directory of FAT12/16
    DWORD clust;  // current cluster, 0 in the fixed root directory
    DWORD sect;   // current sector, 0 past the end
} DIR;

// What f_readdir reports of an entry.
typedef struct {
    DWORD fsize;    // size in bytes
    WORD fdate;     // modification date, FAT packed form
    WORD ftime;     // modification time, FAT packed form
    BYTE fattrib;   // attributes
    char fname[13]; // "NAME.EXT", zero-terminated; empty at the end of the directory
} FILINFO;

// Registers fs as the work area of drive drv (0 only) without touching the disk; 0 unregisters.
FRESULT f_mount(BYTE drv, FATFS *fs);
FRESULT f_open(FIL *fp, const char *path, BYTE mode);
FRESULT f_read(FIL *fp, void *buff, WORD btr, WORD *br);
// A full volume ends the write early: FR_OK with *bw smaller than btw. A disk failure gives
// FR_RW_ERROR, *bw counting what was written before it, and leaves the file in error: it takes
// no more reads or writes, and closing it settles what the disk holds.
FRESULT f_write(FIL *fp, const void *buff, WORD btw, WORD *bw);
// Writes buffered data and the directory entry of a written file. After a failure the file is
// made to hold what the disk has: the bytes reported written, the clusters taken beyond them
// freed. Bytes are lost only when the disk refuses the file's buffered sector a second time: the
// file then ends before that sector, and the result is FR_RW_ERROR.
FRESULT f_sync(FIL *fp);
// f_sync, then the file is closed once its state is on the disk, even with bytes lost
// (FR_RW_ERROR). The file's buffered sector gets its second attempt within the close: refused
// again, it is given up and the file recorded as far as its data reached the disk, so one close
// always settles a file whose chain and entry can be written. A close that could not write
// those leaves the file open, to be closed again.
FRESULT f_close(FIL *fp);
FRESULT f_opendir(DIR *dj, const char *path);
// The next entry; finfo->fname is empty at the end.
FRESULT f_readdir(DIR *dj, FILINFO *finfo);
// Removes a file or an empty directory.
FRESULT f_unlink(const char *path);
