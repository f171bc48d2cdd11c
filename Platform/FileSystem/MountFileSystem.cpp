#include "Platform/FileSystem/FileSystem.h"

#include <cerrno>

namespace Qvt::Fs {

std::unique_ptr<IFileSystem> MountFileSystem(std::shared_ptr<IVolume> volume, bool readOnly, int& error)
{
    (void)volume;
    (void)readOnly;
    error = ENODEV;
    return nullptr;
}

} // namespace Qvt::Fs
