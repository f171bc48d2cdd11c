// A file system on a volume, as the drive folder serves it to Linux
// programs: FAT12/16/32 (read and write) and ISO 9660 with Joliet (read).
// Paths are UTF-8, '/'-separated and absolute ("/" is the root); look-up
// follows the file system's own rules (case-insensitive on FAT). Results are
// 0 or an errno value (ENOENT, ENOTDIR, EISDIR, EEXIST, ENOTEMPTY, ENOSPC,
// EROFS, ENAMETOOLONG, EINVAL for a name the file system cannot hold, EIO for
// a damaged volume), so the view hands them on unchanged.
//
// Thread safety: any number of readers and one writer at a time per file
// system; an implementation serialises what it must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/FileSystem/Volume.h"

namespace Qvt::Fs {

// A moment as seconds and nanoseconds since 1970 (UTC); a file system that
// stores local time converts at its edge.
struct STime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

struct SFileAttributes {
    bool folder = false;
    uint64_t size = 0;
    // Stable while the file system is attached, unique per file or folder,
    // never 0 (the root's is 1): what the view reports as the inode number.
    uint64_t id = 0;
    STime modified;
    STime accessed;
    STime created;
    bool readOnly = false;
    bool hidden = false;
    bool system = false;
    bool archive = false;
};

struct SFolderEntry {
    std::string name; // UTF-8, as the file system stores it (long name first)
    SFileAttributes attributes;
};

struct SSpace {
    uint32_t blockBytes = 0;   // the allocation unit: a cluster, a CD sector
    uint64_t totalBlocks = 0;
    uint64_t freeBlocks = 0;
    uint32_t maximumNameLength = 255;
};

// A file opened by path; it follows its file through renames, and a file
// removed while open stays whole for it until it is closed. Each open file
// is used by one thread at a time.
class IOpenFile {
public:
    virtual ~IOpenFile() = default;
    [[nodiscard]] virtual int Attributes(SFileAttributes& attributes) = 0;
    // Up to `length` bytes at `offset`; `done` is short only at the end.
    [[nodiscard]] virtual int Read(uint64_t offset, void* data, size_t length, size_t& done) = 0;
    // A write past the end extends the file with zeros up to `offset`.
    [[nodiscard]] virtual int Write(uint64_t offset, const void* data, size_t length, size_t& done) = 0;
    [[nodiscard]] virtual int Truncate(uint64_t size) = 0;
    // As IFileSystem's, on this file wherever it is now, also once its name
    // was removed while it was open.
    [[nodiscard]] virtual int SetTimes(const STime* modified, const STime* accessed) = 0;
    [[nodiscard]] virtual int SetAttributes(bool readOnly, bool hidden, bool system) = 0;
    // This file's data and entry reach the volume.
    [[nodiscard]] virtual int Flush() = 0;
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // "FAT12", "FAT16", "FAT32" or "CDFS", as the platform named them.
    virtual const char* TypeName() const = 0;
    virtual bool IsReadOnly() const = 0;
    virtual std::string Label() const = 0; // UTF-8, trailing blanks removed
    virtual uint32_t SerialNumber() const = 0;
    [[nodiscard]] virtual int Space(SSpace& space) = 0;

    [[nodiscard]] virtual int Stat(const std::string& path, SFileAttributes& attributes) = 0;
    [[nodiscard]] virtual int List(const std::string& path, std::vector<SFolderEntry>& entries) = 0;
    [[nodiscard]] virtual int Open(const std::string& path, bool write, std::unique_ptr<IOpenFile>& file) = 0;

    // The writing calls answer EROFS on a read-only file system.
    // Create makes an empty file and fails with EEXIST when the name is taken.
    [[nodiscard]] virtual int Create(const std::string& path, std::unique_ptr<IOpenFile>& file) = 0;
    [[nodiscard]] virtual int Remove(const std::string& path) = 0;
    // Renames across folders; a file at `to` is replaced, a folder is not.
    [[nodiscard]] virtual int Rename(const std::string& from, const std::string& to) = 0;
    [[nodiscard]] virtual int MakeFolder(const std::string& path) = 0;
    [[nodiscard]] virtual int RemoveFolder(const std::string& path) = 0;
    [[nodiscard]] virtual int SetTimes(const std::string& path, const STime* modified, const STime* accessed) = 0;
    [[nodiscard]] virtual int SetAttributes(const std::string& path, bool readOnly, bool hidden, bool system) = 0;

    // Everything written so far, data and metadata, reaches the volume.
    [[nodiscard]] virtual int Flush() = 0;
    // A clean detach: Flush, then the volume marked clean (FAT's dirty flag
    // cleared). The file system answers EIO to everything after it.
    [[nodiscard]] virtual int Detach() = 0;
};

// The file system on `volume`: FAT when its boot sector is one, else ISO
// 9660 (Joliet preferred) when the volume has 2048-byte sectors or holds a
// volume descriptor set; EROFS-only when `readOnly` or the volume is.
// Null with `error` ENODEV when no file system is recognised (blank,
// unformatted, audio), EIO when one is recognised but damaged.
std::unique_ptr<IFileSystem> MountFileSystem(std::shared_ptr<IVolume> volume, bool readOnly, int& error);

} // namespace Qvt::Fs
