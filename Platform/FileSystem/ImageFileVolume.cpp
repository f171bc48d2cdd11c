// A volume over a plain image file, for the tests, the benchmarks and the
// tools that work on an image without a unit.
#include "Platform/FileSystem/Volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Posix/UniqueFd.h"

namespace Qvt::Fs {
namespace {

class CImageFileVolume final : public IVolume {
public:
    // Takes ownership of the descriptor; `offset` is the byte of the file where sector 0 begins,
    // and `sectors` counts only whole sectors after it.
    CImageFileVolume(Posix::CUniqueFd fd, uint32_t sectorSize, uint64_t sectors, bool readOnly, uint64_t offset)
        : m_fd(std::move(fd)), m_sectorSize(sectorSize), m_sectors(sectors), m_readOnly(readOnly), m_offset(offset)
    {
    }

    uint32_t SectorSize() const override { return m_sectorSize; }
    uint64_t SectorCount() const override { return m_sectors; }
    bool IsReadOnly() const override { return m_readOnly; }

    int Read(uint64_t sector, uint32_t count, void* data) override
    {
        if (!InRange(sector, count)) {
            return EINVAL;
        }
        return Transfer(sector, count, data, false);
    }

    int Write(uint64_t sector, uint32_t count, const void* data) override
    {
        // Checked before the range, so a read-only volume answers EROFS even for a request past
        // its end.
        if (m_readOnly) {
            return EROFS;
        }
        if (!InRange(sector, count)) {
            return EINVAL;
        }
        return Transfer(sector, count, const_cast<void*>(data), true);
    }

    int Flush() override
    {
        if (m_readOnly) {
            return 0;
        }
        return fdatasync(m_fd.Get()) == 0 ? 0 : errno;
    }

private:
    bool InRange(uint64_t sector, uint32_t count) const
    {
        // Written as a subtraction so that sector + count cannot wrap: with 100 sectors, sector 98
        // and count 2 pass, count 3 fails, and sector UINT64_MAX with count 1 fails the first test
        // instead of wrapping to 0.
        return sector <= m_sectors && count <= m_sectors - sector;
    }

    // Whole sectors at their place in the file; a short transfer is EIO.
    int Transfer(uint64_t sector, uint32_t count, void* data, bool write)
    {
        auto* bytes = static_cast<uint8_t*>(data);
        uint64_t left = uint64_t(count) * m_sectorSize;
        off_t at = off_t(m_offset + sector * m_sectorSize);
        while (left > 0) {
            // pread and pwrite may move fewer bytes than asked; the loop resumes after what was
            // moved.
            ssize_t done = write ? pwrite(m_fd.Get(), bytes, left, at) : pread(m_fd.Get(), bytes, left, at);
            if (done < 0) {
                // A call interrupted by a signal is retried; any other error is reported as EIO,
                // not as its own errno.
                if (errno == EINTR) {
                    continue;
                }
                return EIO;
            }
            // For a read, zero bytes means the file ends before the requested sectors; without
            // this the loop would never end.
            if (done == 0) {
                return EIO;
            }
            bytes += done;
            at += done;
            left -= uint64_t(done);
        }
        return 0;
    }

    Posix::CUniqueFd m_fd;
    uint32_t m_sectorSize;
    uint64_t m_sectors;
    bool m_readOnly;
    uint64_t m_offset;
};

} // namespace

std::unique_ptr<IVolume> OpenImageFileVolume(const std::string& path, uint32_t sectorSize, bool readOnly,
                                             int& error, uint64_t offset)
{
    // Cleared first so that a caller sees 0 on success.
    error = 0;
    if (sectorSize == 0) {
        error = EINVAL;
        return nullptr;
    }
    Posix::CUniqueFd fd(open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (!fd.Valid()) {
        error = errno;
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        error = errno;
        return nullptr;
    }
    uint64_t size = uint64_t(st.st_size);
    // A trailing partial sector is dropped: a 10000-byte file with offset 1000 and 2048-byte
    // sectors gives 9000 / 2048 = 4 sectors, leaving 808 bytes unused. An offset at or past the
    // end gives a volume of zero sectors, not an error.
    uint64_t sectors = size > offset ? (size - offset) / sectorSize : 0;
    return std::make_unique<CImageFileVolume>(std::move(fd), sectorSize, sectors, readOnly, offset);
}

} // namespace Qvt::Fs
