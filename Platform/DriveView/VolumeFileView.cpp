// The volume file: the unit's sectors as one regular file, mounted on the
// file itself. Reads and writes of any offset and length become whole-sector
// transfers of the unit (a partial sector is read, changed and written back
// under one lock); fsync flushes the unit. While a program uses it, it has
// the volume rather than the folder (ViewSession.h).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/DriveView/FuseMount.h"
#include "Platform/DriveView/ViewSession.h"

namespace Qvt::DriveView {
namespace {

CViewSession& VolumeSession()
{
    return *static_cast<CViewSession*>(fuse_get_context()->private_data);
}

uint64_t VolumeBytes(Fs::IVolume& volume)
{
    return volume.SectorCount() * volume.SectorSize();
}

std::mutex& WriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

void* VolumeInit(fuse_conn_info* connection, fuse_config* config)
{
    connection->max_readahead = kViewReadAhead;
    config->use_ino = 1;
    config->attr_timeout = 3600;
    config->entry_timeout = 3600;
    return fuse_get_context()->private_data;
}

int VolumeGetattr(const char* path, struct stat* st, fuse_file_info*)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    CViewSession& session = VolumeSession();
    std::memset(st, 0, sizeof *st);
    st->st_ino = 1;
    st->st_mode = S_IFREG | (session.Volume().IsReadOnly() ? 0400 : 0600);
    st->st_nlink = 1;
    st->st_uid = session.Owner().uid;
    st->st_gid = session.Owner().gid;
    st->st_size = static_cast<off_t>(VolumeBytes(session.Volume()));
    st->st_blksize = static_cast<blksize_t>(session.Volume().SectorSize());
    st->st_blocks = st->st_size / 512;
    st->st_mtim = st->st_atim = st->st_ctim = session.Started();
    return 0;
}

// An open of the volume file. It counts as in use from its open to a close
// of one of its descriptors, and again from its next read or write: its
// program is done with it at close(), though the kernel tells the view of
// the last close only later.
struct SVolumeHandle {
    std::mutex mutex;
    bool write = false;
    bool lent = false; // the folder's file system was taken for it
    bool inUse = true;
};

SVolumeHandle* HandleOf(fuse_file_info* fi)
{
    return reinterpret_cast<SVolumeHandle*>(fi->fh);
}

// Takes the volume for `handle` (its mutex held).
int Lend(CViewSession& session, SVolumeHandle& handle)
{
    const int error = session.LendVolume(handle.write, handle.lent);
    if (error != 0 && handle.lent) {
        session.ReturnVolume();
        handle.lent = false;
    }
    return error;
}

// `handle` in use again, after a close of one of its descriptors: the volume
// is taken again as at its open. 0 or an errno.
int Use(CViewSession& session, SVolumeHandle& handle)
{
    std::lock_guard lock(handle.mutex);
    if (handle.inUse)
        return 0;
    if (const int error = Lend(session, handle); error != 0)
        return error;
    handle.inUse = true;
    session.FileOpened();
    return 0;
}

// `handle` no longer in use: the volume goes back to the folder.
void Done(CViewSession& session, SVolumeHandle& handle)
{
    std::lock_guard lock(handle.mutex);
    if (!handle.inUse)
        return;
    handle.inUse = false;
    if (std::exchange(handle.lent, false))
        session.ReturnVolume();
    session.FileClosed();
}

int VolumeOpen(const char*, fuse_file_info* fi)
{
    CViewSession& session = VolumeSession();
    auto handle = std::make_unique<SVolumeHandle>();
    handle->write = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (handle->write && session.Volume().IsReadOnly())
        return -EROFS;
    // The volume file takes the volume from the folder while it is in use,
    // so that programs see it as the file system left it, cleanly detached.
    if (const int error = Lend(session, *handle); error != 0)
        return -error;
    // Every read and write reaches the unit: the kernel keeps no pages of
    // the volume file, so the folder's writes and a let-go view show at once.
    fi->direct_io = 1;
    fi->fh = reinterpret_cast<uint64_t>(handle.release());
    session.FileOpened();
    return 0;
}

int VolumeFlush(const char*, fuse_file_info* fi)
{
    Done(VolumeSession(), *HandleOf(fi));
    return 0;
}

int VolumeRelease(const char*, fuse_file_info* fi)
{
    std::unique_ptr<SVolumeHandle> handle(HandleOf(fi));
    fi->fh = 0;
    Done(VolumeSession(), *handle);
    return 0;
}

// The sectors that hold [offset, offset + size), read into `buffer`.
int ReadSpan(Fs::IVolume& volume, uint64_t offset, size_t size, std::vector<uint8_t>& buffer, uint64_t& first)
{
    const uint32_t sector = volume.SectorSize();
    first = offset / sector;
    const uint64_t last = (offset + size + sector - 1) / sector;
    buffer.resize((last - first) * sector);
    return volume.Read(first, static_cast<uint32_t>(last - first), buffer.data());
}

int VolumeRead(const char*, char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    CViewSession& session = VolumeSession();
    if (const int error = Use(session, *HandleOf(fi)); error != 0)
        return -error;
    CViewSession::CEntry entry(session);
    if (!entry)
        return -EIO;
    Fs::IVolume& volume = session.Volume();
    const uint64_t total = VolumeBytes(volume);
    if (offset < 0 || static_cast<uint64_t>(offset) >= total)
        return 0;
    size = static_cast<size_t>(std::min<uint64_t>(size, total - offset));
    const uint32_t sector = volume.SectorSize();
    if (offset % sector == 0 && size % sector == 0) {
        const int error = volume.Read(offset / sector, static_cast<uint32_t>(size / sector), data);
        return error != 0 ? -error : static_cast<int>(size);
    }
    std::vector<uint8_t> buffer;
    uint64_t first = 0;
    if (const int error = ReadSpan(volume, offset, size, buffer, first); error != 0)
        return -error;
    std::memcpy(data, buffer.data() + (offset - first * sector), size);
    return static_cast<int>(size);
}

int VolumeWrite(const char*, const char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    CViewSession& session = VolumeSession();
    if (const int error = Use(session, *HandleOf(fi)); error != 0)
        return -error;
    CViewSession::CEntry entry(session);
    if (!entry)
        return -EIO;
    Fs::IVolume& volume = session.Volume();
    if (volume.IsReadOnly())
        return -EROFS;
    const uint64_t total = VolumeBytes(volume);
    if (offset < 0 || static_cast<uint64_t>(offset) >= total)
        return size == 0 ? 0 : -ENOSPC;
    size = static_cast<size_t>(std::min<uint64_t>(size, total - offset));
    const uint32_t sector = volume.SectorSize();
    std::lock_guard lock(WriteMutex());
    session.VolumeWritten();
    if (offset % sector == 0 && size % sector == 0) {
        const int error = volume.Write(offset / sector, static_cast<uint32_t>(size / sector), data);
        return error != 0 ? -error : static_cast<int>(size);
    }
    std::vector<uint8_t> buffer;
    uint64_t first = 0;
    if (const int error = ReadSpan(volume, offset, size, buffer, first); error != 0)
        return -error;
    std::memcpy(buffer.data() + (offset - first * sector), data, size);
    const int error = volume.Write(first, static_cast<uint32_t>(buffer.size() / sector), buffer.data());
    return error != 0 ? -error : static_cast<int>(size);
}

int VolumeTruncate(const char*, off_t size, fuse_file_info*)
{
    // The medium has the size it has; programs that set it to that size
    // (as some do when they open for writing) are let be.
    return static_cast<uint64_t>(size) == VolumeBytes(VolumeSession().Volume()) ? 0 : -EINVAL;
}

int VolumeFsync(const char*, int, fuse_file_info*)
{
    return -VolumeSession().Flush();
}

int VolumeStatfs(const char*, struct statvfs* st)
{
    Fs::IVolume& volume = VolumeSession().Volume();
    std::memset(st, 0, sizeof *st);
    st->f_bsize = volume.SectorSize();
    st->f_frsize = volume.SectorSize();
    st->f_blocks = volume.SectorCount();
    st->f_namemax = 255;
    return 0;
}

fuse_operations MakeOperations()
{
    fuse_operations operations{};
    operations.init = VolumeInit;
    operations.getattr = VolumeGetattr;
    operations.open = VolumeOpen;
    operations.flush = VolumeFlush;
    operations.release = VolumeRelease;
    operations.read = VolumeRead;
    operations.write = VolumeWrite;
    operations.truncate = VolumeTruncate;
    operations.fsync = VolumeFsync;
    operations.statfs = VolumeStatfs;
    return operations;
}

} // namespace

const fuse_operations& VolumeFileOperations()
{
    static const fuse_operations operations = MakeOperations();
    return operations;
}

} // namespace Qvt::DriveView
