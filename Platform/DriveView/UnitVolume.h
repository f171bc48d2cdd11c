// A lettered unit's plaintext sectors as a volume (Platform/FileSystem/Volume.h):
// the drive view reads and writes its unit as any other program does, by
// opening "\\.\X:" on the driver host and sending SCSI commands through
// pass-through (READ CAPACITY, READ(10), WRITE(10), MODE SENSE for write
// protection), and flushes with FlushFileBuffers, so the unit's caching,
// write protection, media changes and owner rules hold for it as for anyone.
// A long transfer's commands go out side by side over two connections, their
// data in memory shared with the host.
// A CD unit gives its 2048-byte user data and is read only.
#pragma once

#include <memory>

#include "Platform/FileSystem/Volume.h"

namespace Qvt::DriveView {

// The unit with `letter`'s medium as a volume, its open named to the host as
// the volume's own file system (so it does not keep the volume from being
// locked; the view answers for the files it has open instead). Null with
// `error` ENOENT (no unit or no host), ENOMEDIUM (no medium) or EIO.
std::unique_ptr<Fs::IVolume> OpenUnitVolume(char letter, int& error);

} // namespace Qvt::DriveView
