// The driver's image factory: from a device mount info (and, for an
// encrypted image, its CipherKeyExport) it builds the stream stack a medium
// reads through, as the core library's factory does in user mode, and opens
// the image's files. The driver's stacks serve images that exist: the
// file-set stream starts at the data files' stream size, a memory disk gets
// its memory stream, and a compressed CD image's stack is read-only.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"

namespace Qvt {

class CQvtDeviceMountInfo;
class CQvtDriverCdromMountInfo;
class CQvtStream;
struct SQvtImageOwner;

// Modes of OpenImageFiles.
inline constexpr uint32_t kImageFilesReadOnly = 0x01;

class CQvtDriverImageFactory : public CErrorState, public CHeapObject,
                               public CQvtSingleton<CQvtDriverImageFactory, false> {
public:
    CQvtDriverImageFactory() = default;
    CQvtDriverImageFactory(const CQvtDriverImageFactory&) = delete;
    CQvtDriverImageFactory& operator=(const CQvtDriverImageFactory&) = delete;

    // The stack for `mountInfo`: a memory disk's memory stream; for a file
    // disk or file CD-ROM image the file-set stream, a cipher stream over it
    // when the image has a cipher (its key from `key`: missing or shorter
    // than a CipherKeyExport, -99980), and a compress stream on top for a
    // compressed CD image. Another image kind: -99975. Unless `skipOpen`,
    // the image's files are opened (OpenImageFiles, read-only except a file
    // disk that is not marked so). On success the caller owns *stream; on
    // failure it is null and nothing this call made or opened remains.
    CErrorState CreateImageStream(const uint8_t* key, uint32_t keyLength, CQvtDeviceMountInfo* mountInfo,
                                  bool skipOpen, CQvtStream** stream);
};

// The mode the driver opens an image's files with: read-only, except a file
// disk whose mount info does not mark it so.
uint32_t ImageFilesMode(const CQvtDeviceMountInfo* mountInfo);

// Opens what is not open yet of the image's files with `mode`
// (kImageFilesReadOnly or 0): the control file, a file disk's or CD image's
// data files, and loads a compressed CD image's index set when it is not
// loaded. On failure the files this call opened are closed again.
CErrorState OpenImageFiles(CQvtDeviceMountInfo* mountInfo, uint32_t mode);

// The open step of a chain whose files were not opened (a unit restored at
// driver start), at the unit's first request, with the rights of whoever
// the request is for: the requester process when a client made it (-99972
// with the status when it is gone), else, for a request the host itself
// made, the image's owner. With neither the open fails as an unreadable
// file does (-99993, access denied); the host's own rights never open an
// image file.
CErrorState OpenImageFilesAs(CQvtDeviceMountInfo* mountInfo, const SQvtImageOwner& owner,
                             uint32_t requesterProcessId);

// Reads a compressed CD image's index set from its open control file, at the
// offset and size its CD record gives, and notes whether that succeeded. An
// index set that does not lie inside the control file, or does not import
// whole, is -99971; read failures are the file layer's.
CErrorState LoadCompressIndex(CQvtDriverCdromMountInfo* mountInfo);

} // namespace Qvt
