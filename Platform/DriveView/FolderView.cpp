// The drive folder: the unit's file system (FAT read and write, ISO 9660
// read) as a folder, through Platform/FileSystem's IFileSystem. Paths go
// through unchanged (UTF-8, '/'-separated); errors come back as the file
// system gives them. The files show the unit's owner, mode 0700 for
// folders and 0600 for files (0400 when read-only).
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/DriveView/FuseMount.h"
#include "Platform/DriveView/ViewSession.h"

namespace Qvt::DriveView {
namespace {

CViewSession& FolderSession()
{
    return *static_cast<CViewSession*>(fuse_get_context()->private_data);
}

// An open file; FUSE may call one handle from several threads at once.
struct SFolderFile {
    std::mutex mutex;
    std::unique_ptr<Fs::IOpenFile> file;
};

SFolderFile* FileOf(fuse_file_info* fi)
{
    return reinterpret_cast<SFolderFile*>(fi->fh);
}

// A time the file system does not keep (0) shows as the view's start.
timespec TimeOf(const CViewSession& session, const Fs::STime& time)
{
    if (time.seconds == 0 && time.nanoseconds == 0)
        return session.Started();
    timespec converted{};
    converted.tv_sec = static_cast<time_t>(time.seconds);
    converted.tv_nsec = static_cast<long>(time.nanoseconds);
    return converted;
}

void FillStat(CViewSession& session, const Fs::SFileAttributes& attributes, struct stat* st)
{
    std::memset(st, 0, sizeof *st);
    const bool readOnly = attributes.readOnly || (session.FileSystem() && session.FileSystem()->IsReadOnly());
    st->st_ino = attributes.id;
    st->st_mode = attributes.folder ? (S_IFDIR | 0700) : (S_IFREG | (readOnly ? 0400 : 0600));
    st->st_nlink = attributes.folder ? 2 : 1;
    st->st_uid = session.Owner().uid;
    st->st_gid = session.Owner().gid;
    st->st_size = static_cast<off_t>(attributes.size);
    st->st_blksize = 65536;
    st->st_blocks = static_cast<blkcnt_t>((attributes.size + 511) / 512);
    st->st_mtim = TimeOf(session, attributes.modified);
    st->st_atim = TimeOf(session, attributes.accessed);
    st->st_ctim = TimeOf(session, attributes.modified);
}

void* FolderInit(fuse_conn_info*, fuse_config* config)
{
    config->use_ino = 1;
    config->readdir_ino = 1;
    config->hard_remove = 1;
    return fuse_get_context()->private_data;
}

// Runs `call` on the file system while the view has it; EIO once detached.
template <class Call>
int OnFileSystem(Call call)
{
    CViewSession& session = FolderSession();
    CViewSession::CEntry entry(session);
    if (!entry || session.FileSystem() == nullptr)
        return -EIO;
    return -call(session, *session.FileSystem());
}

int FolderGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (fi != nullptr && fi->fh != 0) {
        return OnFileSystem([&](CViewSession& session, Fs::IFileSystem&) {
            SFolderFile* open = FileOf(fi);
            std::lock_guard lock(open->mutex);
            Fs::SFileAttributes attributes;
            const int error = open->file->Attributes(attributes);
            if (error == 0)
                FillStat(session, attributes, st);
            return error;
        });
    }
    return OnFileSystem([&](CViewSession& session, Fs::IFileSystem& fs) {
        Fs::SFileAttributes attributes;
        const int error = fs.Stat(path, attributes);
        if (error == 0)
            FillStat(session, attributes, st);
        return error;
    });
}

int FolderReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    return OnFileSystem([&](CViewSession& session, Fs::IFileSystem& fs) {
        std::vector<Fs::SFolderEntry> entries;
        const int error = fs.List(path, entries);
        if (error != 0)
            return error;
        fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        for (const Fs::SFolderEntry& entry : entries) {
            struct stat st;
            FillStat(session, entry.attributes, &st);
            if (fill(buffer, entry.name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
                break;
        }
        return 0;
    });
}

// Hands a file the file system opened to FUSE as the handle.
int Keep(CViewSession& session, std::unique_ptr<Fs::IOpenFile> file, fuse_file_info* fi)
{
    auto open = std::make_unique<SFolderFile>();
    open->file = std::move(file);
    fi->fh = reinterpret_cast<uint64_t>(open.release());
    session.FolderFileOpened();
    return 0;
}

int FolderOpen(const char* path, fuse_file_info* fi)
{
    return OnFileSystem([&](CViewSession& session, Fs::IFileSystem& fs) {
        std::unique_ptr<Fs::IOpenFile> file;
        const int error = fs.Open(path, (fi->flags & O_ACCMODE) != O_RDONLY, file);
        if (error == 0 && (fi->flags & O_TRUNC) != 0)
            if (const int truncated = file->Truncate(0); truncated != 0)
                return truncated;
        return error != 0 ? error : Keep(session, std::move(file), fi);
    });
}

int FolderCreate(const char* path, mode_t, fuse_file_info* fi)
{
    return OnFileSystem([&](CViewSession& session, Fs::IFileSystem& fs) {
        std::unique_ptr<Fs::IOpenFile> file;
        int error = fs.Create(path, file);
        // O_CREAT without O_EXCL opens a file that is there.
        if (error == EEXIST && (fi->flags & O_EXCL) == 0)
            error = fs.Open(path, true, file);
        return error != 0 ? error : Keep(session, std::move(file), fi);
    });
}

int FolderRelease(const char*, fuse_file_info* fi)
{
    std::unique_ptr<SFolderFile> open(FileOf(fi));
    fi->fh = 0;
    open.reset();
    FolderSession().FolderFileClosed();
    return 0;
}

int FolderRead(const char*, char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    size_t done = 0;
    const int error = OnFileSystem([&](CViewSession&, Fs::IFileSystem&) {
        SFolderFile* open = FileOf(fi);
        std::lock_guard lock(open->mutex);
        return open->file->Read(static_cast<uint64_t>(offset), data, size, done);
    });
    return error != 0 ? error : static_cast<int>(done);
}

int FolderWrite(const char*, const char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    size_t done = 0;
    const int error = OnFileSystem([&](CViewSession&, Fs::IFileSystem&) {
        SFolderFile* open = FileOf(fi);
        std::lock_guard lock(open->mutex);
        return open->file->Write(static_cast<uint64_t>(offset), data, size, done);
    });
    // A write that moved some bytes before the volume filled reports them.
    return error != 0 && done == 0 ? error : static_cast<int>(done);
}

int FolderTruncate(const char* path, off_t size, fuse_file_info* fi)
{
    return OnFileSystem([&](CViewSession&, Fs::IFileSystem& fs) {
        if (fi != nullptr && fi->fh != 0) {
            SFolderFile* open = FileOf(fi);
            std::lock_guard lock(open->mutex);
            return open->file->Truncate(static_cast<uint64_t>(size));
        }
        std::unique_ptr<Fs::IOpenFile> file;
        const int error = fs.Open(path, true, file);
        return error != 0 ? error : file->Truncate(static_cast<uint64_t>(size));
    });
}

int FolderFsync(const char*, int, fuse_file_info* fi)
{
    const int error = OnFileSystem([&](CViewSession&, Fs::IFileSystem&) {
        SFolderFile* open = FileOf(fi);
        std::lock_guard lock(open->mutex);
        return open->file->Flush();
    });
    return error != 0 ? error : -FolderSession().Flush();
}

int FolderFsyncdir(const char*, int, fuse_file_info*)
{
    return -FolderSession().Flush();
}

int FolderUnlink(const char* path)
{
    return OnFileSystem([&](CViewSession&, Fs::IFileSystem& fs) { return fs.Remove(path); });
}

int FolderMkdir(const char* path, mode_t)
{
    return OnFileSystem([&](CViewSession&, Fs::IFileSystem& fs) { return fs.MakeFolder(path); });
}

int FolderRmdir(const char* path)
{
    return OnFileSystem([&](CViewSession&, Fs::IFileSystem& fs) { return fs.RemoveFolder(path); });
}

int FolderRename(const char* from, const char* to, unsigned int flags)
{
    return OnFileSystem([&](CViewSession&, Fs::IFileSystem& fs) {
        if (flags & RENAME_EXCHANGE)
            return EINVAL;
        Fs::SFileAttributes attributes;
        if ((flags & RENAME_NOREPLACE) && fs.Stat(to, attributes) == 0)
            return EEXIST;
        return fs.Rename(from, to);
    });
}

// A time of utimensat: the moment now, left as it is (null), or given.
Fs::STime* TimeFrom(const timespec& given, Fs::STime& time)
{
    if (given.tv_nsec == UTIME_OMIT)
        return nullptr;
    timespec moment = given;
    if (given.tv_nsec == UTIME_NOW)
        clock_gettime(CLOCK_REALTIME, &moment);
    time.seconds = moment.tv_sec;
    time.nanoseconds = static_cast<uint32_t>(moment.tv_nsec);
    return &time;
}

int FolderUtimens(const char* path, const timespec times[2], fuse_file_info*)
{
    return OnFileSystem([&](CViewSession&, Fs::IFileSystem& fs) {
        Fs::STime accessed;
        Fs::STime modified;
        timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        const timespec* given = times != nullptr ? times : now;
        return fs.SetTimes(path, TimeFrom(given[1], modified), TimeFrom(given[0], accessed));
    });
}

// The owner's write bit is the file's read-only attribute; the rest of a
// mode has no place on the volume and is let be.
int FolderChmod(const char* path, mode_t mode, fuse_file_info*)
{
    return OnFileSystem([&](CViewSession&, Fs::IFileSystem& fs) {
        Fs::SFileAttributes attributes;
        const int error = fs.Stat(path, attributes);
        if (error != 0 || attributes.folder)
            return error;
        return fs.SetAttributes(path, (mode & S_IWUSR) == 0, attributes.hidden, attributes.system);
    });
}

// Every file belongs to the unit's owner: only that owner "changes" to itself.
int FolderChown(const char*, uid_t uid, gid_t gid, fuse_file_info*)
{
    const SViewOwner& owner = FolderSession().Owner();
    const bool same = (uid == static_cast<uid_t>(-1) || uid == owner.uid) &&
                      (gid == static_cast<gid_t>(-1) || gid == owner.gid);
    return same ? 0 : -EPERM;
}

int FolderStatfs(const char*, struct statvfs* st)
{
    return OnFileSystem([&](CViewSession&, Fs::IFileSystem& fs) {
        Fs::SSpace space;
        const int error = fs.Space(space);
        if (error != 0)
            return error;
        std::memset(st, 0, sizeof *st);
        st->f_bsize = space.blockBytes;
        st->f_frsize = space.blockBytes;
        st->f_blocks = space.totalBlocks;
        st->f_bfree = space.freeBlocks;
        st->f_bavail = space.freeBlocks;
        st->f_namemax = space.maximumNameLength;
        return 0;
    });
}

fuse_operations MakeFolderOperations()
{
    fuse_operations operations{};
    operations.init = FolderInit;
    operations.getattr = FolderGetattr;
    operations.readdir = FolderReaddir;
    operations.open = FolderOpen;
    operations.create = FolderCreate;
    operations.release = FolderRelease;
    operations.read = FolderRead;
    operations.write = FolderWrite;
    operations.truncate = FolderTruncate;
    operations.fsync = FolderFsync;
    operations.fsyncdir = FolderFsyncdir;
    operations.unlink = FolderUnlink;
    operations.mkdir = FolderMkdir;
    operations.rmdir = FolderRmdir;
    operations.rename = FolderRename;
    operations.utimens = FolderUtimens;
    operations.chmod = FolderChmod;
    operations.chown = FolderChown;
    operations.statfs = FolderStatfs;
    return operations;
}

} // namespace

const fuse_operations& FolderOperations()
{
    static const fuse_operations operations = MakeFolderOperations();
    return operations;
}

} // namespace Qvt::DriveView
