// The driver's entry to an image: from a MountInfoBlob (and, for an
// encrypted image, its CipherKeyExport) it makes the device mount info, the
// stream stack and the medium a logical unit attaches. The mount service
// calls it with the mount command's buffers; a unit restored at driver start
// calls it with its saved record, no key and no files opened, and opens the
// files at its first request (OpenChainFiles).
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"

namespace Qvt {

class CQvtLogicalUnit;
class CQvtMedium;

// The image chain as the driver reaches it, through its platform factory:
// the medium of a mount from its key and its blob (OpenImageChain), and a
// unit's image brought back from its saved record (the unit's
// RestoreImageInfo). Tests put a chain of their own in its place.
class CQvtImageChain {
public:
    virtual CErrorState Open(const uint8_t* key, uint32_t keyLength, const uint8_t* blob, uint32_t blobLength,
                             CQvtMedium** medium, bool skipOpen) = 0;
    virtual CErrorState Restore(CQvtLogicalUnit& unit) = 0;

protected:
    ~CQvtImageChain() = default;
};

// The driver's own chain.
CQvtImageChain& DriverImageChain();

// A disk medium for a memory disk or a file disk, a CD medium for a file
// CD-ROM image. Blob errors are the records' (-99970, -99971); an image
// kind other than the three -99975; a missing or short key for an image
// with a cipher -99980; the files' own codes. A chain whose files open
// keeps the identity they opened with as the image's owner. On success the
// caller owns *medium; on failure it is null and nothing this call made or
// opened remains.
CErrorState OpenImageChain(const uint8_t* key, uint32_t keyLength, const uint8_t* blob, uint32_t blobLength,
                           CQvtMedium** medium, bool skipOpen);

// The driver entry's pair for its image factory (DriverParts.h): making it
// also gives the logical units their deferred-open step.
CErrorState CreateDriverImageFactory();
void DestroyDriverImageFactory();

// The files of the medium's chain, opened for a request of
// `requesterProcessId` (OpenImageFilesAs).
CErrorState OpenChainFiles(CQvtMedium& medium, uint32_t requesterProcessId);

} // namespace Qvt
