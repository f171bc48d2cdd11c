// Which file system a volume holds: the readers are tried in turn (FAT, whose
// boot sector is recognised by its first sector, then ISO 9660), and the
// first that recognises the volume serves it. A reader that recognises its
// file system but finds it damaged ends the search with its EIO.
#include "Platform/FileSystem/FileSystem.h"

#include <cerrno>

#include "Platform/FileSystem/Fat/FatFileSystem.h"
#include "Platform/FileSystem/Iso/IsoFileSystem.h"

namespace Qvt::Fs {

std::unique_ptr<IFileSystem> MountFileSystem(std::shared_ptr<IVolume> volume, bool readOnly, int& error)
{
    error = ENODEV;
    if (!volume)
        return nullptr;
    std::unique_ptr<IFileSystem> mounted = OpenFatFileSystem(volume, readOnly, error);
    if (!mounted && error == ENODEV)
        mounted = OpenIsoFileSystem(volume, error);
    if (mounted)
        error = 0;
    return mounted;
}

} // namespace Qvt::Fs
