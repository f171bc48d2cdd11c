// FAT12, FAT16 and FAT32, read and write, over a volume's sectors: the
// stand-in for the platform's FAT driver behind the drive folder. Names,
// times, attributes, free space and the dirty flag are kept as that driver
// kept them on a Chinese system (short names in code page 936).
#pragma once

#include <memory>

#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/Volume.h"

namespace Qvt::Fs {

// The FAT file system on `volume`; read-only when `readOnly` or the volume
// is, else marked dirty on the volume until Detach. Null with `error`
// ENODEV when the boot sector is no FAT boot sector, EIO when it is one but
// the volume is damaged (a layout past the volume's end, a FAT too short
// for the clusters, an unreadable root folder).
std::unique_ptr<IFileSystem> OpenFatFileSystem(std::shared_ptr<IVolume> volume, bool readOnly, int& error);

} // namespace Qvt::Fs
