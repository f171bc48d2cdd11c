// Which file system a volume holds: the readers are tried in turn, and the
// first that recognises the volume serves it. A reader that recognises its
// file system but finds it damaged ends the search with EIO.
#include "Platform/FileSystem/FileSystem.h"

#include <cerrno>

#include "Platform/FileSystem/Iso/IsoFileSystem.h"

namespace Qvt::Fs {

std::unique_ptr<IFileSystem> MountFileSystem(std::shared_ptr<IVolume> volume, bool readOnly, int& error)
{
    (void)readOnly; // ISO 9660 is read only anyway
    error = ENODEV;
    if (!volume)
        return nullptr;
    std::unique_ptr<IFileSystem> mounted = OpenIsoFileSystem(volume, error);
    if (mounted)
        error = 0;
    return mounted;
}

} // namespace Qvt::Fs
