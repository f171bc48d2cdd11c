// The volume file: the unit's sectors as one regular file, mounted on the
// file itself. Reads and writes of any offset and length become whole-sector
// transfers of the unit (a partial sector is read, changed and written back
// under one lock); fsync flushes the unit.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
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

void* VolumeInit(fuse_conn_info*, fuse_config* config)
{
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

int VolumeOpen(const char*, fuse_file_info* fi)
{
    CViewSession& session = VolumeSession();
    const bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (write && session.Volume().IsReadOnly())
        return -EROFS;
    // The volume file takes the volume from the folder while it is open, so
    // that programs see it as the file system left it, cleanly detached. A
    // reader while the folder has files open sees it as it is, flushed.
    const int lent = session.LendVolume();
    if (lent == EBUSY && !write)
        session.ShowVolume();
    else if (lent != 0)
        return -lent;
    fi->fh = lent == 0 ? 1 : 0;
    // Every read and write reaches the unit: the kernel keeps no pages of
    // the volume file, so the folder's writes and a let-go view show at once.
    fi->direct_io = 1;
    session.FileOpened();
    return 0;
}

int VolumeRelease(const char*, fuse_file_info* fi)
{
    CViewSession& session = VolumeSession();
    if (fi->fh == 1)
        session.ReturnVolume();
    session.FileClosed();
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

int VolumeRead(const char*, char* data, size_t size, off_t offset, fuse_file_info*)
{
    CViewSession& session = VolumeSession();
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

int VolumeWrite(const char*, const char* data, size_t size, off_t offset, fuse_file_info*)
{
    CViewSession& session = VolumeSession();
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
