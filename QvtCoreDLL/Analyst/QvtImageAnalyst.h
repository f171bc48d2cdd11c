// The image analyst: looks at an image file before it is used. It tells an
// image's kind by its extension, turns a control file (".QVT") or a plain
// ISO 9660 file (".ISO") into the mount info the driver is sent, and unlocks
// one user of an encrypted image into the 144-byte CipherKeyExport. The
// exports of the same names call these operations, and the mount road uses
// them directly. The analyst opens files read-only, sharing writes, and
// never writes; every failure leaves no mount info and no file open.
#pragma once

#include <cstdint>
#include <memory>

#include "Base/ErrorState.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/PublicKeyLibrary.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtUser.h"

namespace Qvt {

class CQvtFileCdromMountInfo;
class CQvtSessionSet;

// How the analyst opens every file.
inline constexpr uint32_t kAnalystOpenFlags = CFILE_READ_ONLY | CFILE_SHARE_WRITE;

enum class EImageExtension {
    Other,
    Qvt, // an image control file
    Iso, // a plain ISO 9660 image
};

// The kind of file a path names, by its extension alone: the text from the
// path's last dot, when that dot follows the last "\", "/" and drive colon,
// upper-cased and compared whole with ".QVT" and ".ISO".
EImageExtension GetImageExtension(const char* path);

// A disc above this many sectors (a 700 MiB CD) is presented as a DVD.
inline constexpr uint32_t kLargestCdSectorCount = 358400;

// Gives `cdrom` the DVD record when its disc of `sectorCount` sectors is
// larger than a CD and the record is not there yet.
CErrorState AddDvdMarkerBeyondCd(CQvtFileCdromMountInfo& cdrom, uint32_t sectorCount);

// Appends the session of a disc with one data track over `sectorCount`
// sectors (an ISO file, a DVD): the lead-in entries a table of contents
// reports (first and last track 1, the lead-out) and the track, stored from
// byte 0 with `bytesPerSector` and `trackMode` in its mode word.
CErrorState AddSingleTrackSession(CQvtSessionSet& sessions, uint16_t bytesPerSector, uint16_t trackMode,
                                  uint32_t sectorCount);

// The exports' work. ReadImageMainHeader reads only the main header of the
// control file at `controlFilePath`. GetImageType gives the kind by the
// extension: a control file's device type (-99936 for an unknown one), the
// CD-ROM image kind for ".ISO" without opening the file, -99975 for other
// extensions; 0 on failure. LoadImageMountInfo opens the file first
// (-99993 when it is missing), then reads a control file or analyses an ISO
// file; other extensions are -99936. UnlockImage reads the control file
// and unlocks as UnlockUserToKeyExport does.
CErrorState ReadImageMainHeader(const char* controlFilePath, CQvtMainHeader& mainHeader);
CErrorState GetImageType(const char* imagePath, uint32_t& imageType);
CErrorState LoadImageMountInfo(const char* imagePath, std::unique_ptr<CQvtDeviceMountInfo>& mountInfo);
CErrorState UnlockImage(const char* imagePath, const char* passphrase, uint32_t passphraseLength,
                        uint8_t* keyBuffer, uint32_t keyBufferSize, uint32_t* keyLength,
                        IPublicKeyLibrary* publicKeys, CQvtUser* user);

// Reads the control file at `imagePath` (which must end in ".QVT", else
// -99975) whole into `controlFile` and closes it. With `user` given and a
// cipher named by the main header, loads the first usable user into it.
CErrorState OpenControlFileForUser(const char* imagePath, CQvControlFile& controlFile, CQvtUser* user);

// Reads the header chain of the open control file `file` and takes its mount
// info (TakeMountInfo with the file's path).
CErrorState ReadMountInfoFromFile(CFile& file, std::unique_ptr<CQvtDeviceMountInfo>& mountInfo);

// The mount info of a read control file, with the control-file path set to
// `controlFilePath` and the data-file names made absolute against its
// folder. `mountInfo` is set only on success.
CErrorState TakeMountInfo(const char* controlFilePath, const CQvControlFile& controlFile,
                          std::unique_ptr<CQvtDeviceMountInfo>& mountInfo);

// The mount info of an open ISO 9660 file of cooked (2048-byte) or raw
// (2352-byte) sectors: a one-session, one-track CD-ROM, a DVD above 358400
// sectors. Anything else is -99936. `mountInfo` is set only on success.
CErrorState AnalyzeIsoImage(CFile& file, std::unique_ptr<CQvtDeviceMountInfo>& mountInfo);

// Unlocks `user` (or, when null, the control file's first usable user) with
// the passphrase or PIN and writes the image's CipherKeyExport into
// `keyBuffer`; *keyLength becomes 144. A null passphrase counts as the
// empty text. A public-key user asks `publicKeys`, which must then be given.
// On failure the key buffer is zeroed. A user this call unlocked is locked
// again, so the caller's buffer keeps the only copy of the key.
CErrorState UnlockUserToKeyExport(const CQvControlFile& controlFile, const char* passphrase,
                                  uint32_t passphraseLength, uint8_t* keyBuffer, uint32_t keyBufferSize,
                                  uint32_t* keyLength, IPublicKeyLibrary* publicKeys, CQvtUser* user);

} // namespace Qvt
