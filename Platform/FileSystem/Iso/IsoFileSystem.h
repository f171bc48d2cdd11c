// The ISO 9660 file system of a CD's data track (or an .iso image file), read
// only, as the platform's CD file system served it: the Joliet hierarchy
// when the disc has one, else the primary one; multi-extent files; the label
// from the volume identifier. Every writing call answers EROFS; a damaged
// image is refused or answers EIO for the one file it spoils.
#pragma once

#include <memory>

#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::Fs {

// The ISO 9660 file system on `volume`, whose sectors may be of any size
// (2048 on a CD unit). Null with `error` ENODEV when the volume holds no
// volume descriptor set (blank, audio, unformatted or another file system),
// EIO when it holds one that is damaged or cannot be read.
std::unique_ptr<IFileSystem> OpenIsoFileSystem(std::shared_ptr<IVolume> volume, int& error);

} // namespace Qvt::Fs
