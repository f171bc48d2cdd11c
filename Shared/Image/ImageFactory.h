// Builds the stream stack through which an image's data are read and
// written: a file-set stream over the data files, a cipher stream above it
// when the image has a cipher, and for a compressed CD image a compress
// stream on top; then opens the control file and the data files. One
// factory per module, made at start after the platform, cipher and
// compressor factories.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CQvtDeviceMountInfo;
class CQvtFileDeviceMountInfo;
class CQvtStream;

class CImageFactory : public CErrorState, public CHeapObject {
public:
    // Makes the singleton once (again: success, no change); -99998 when
    // memory runs out.
    static CErrorState CreateInstance();
    // Null before CreateInstance and after DestroyInstance.
    static CImageFactory* Instance() { return sInstance; }
    static void DestroyInstance();

    CImageFactory(const CImageFactory&) = delete;
    CImageFactory& operator=(const CImageFactory&) = delete;

    // The stack for a file disk or file CD-ROM image (any other kind:
    // -99975). An image with a cipher needs its CipherKeyExport in
    // `exportedContext`. The file-set stream starts at length 0 when
    // `openFlags` create the files (CFILE_CREATE_ALWAYS: a new image is
    // written), else at the data files' stream size. Unless `skipOpen`, the
    // control file and the data files are opened with `openFlags`, a file
    // disk's read-only flag deciding CFILE_READ_ONLY. On success the caller
    // owns *stream, the top of the stack; on failure *stream is null and the
    // files this call opened are closed again.
    CErrorState CreateImageStream(const uint8_t* exportedContext, uint32_t sizeContext,
                                  CQvtDeviceMountInfo* deviceMountInfo, CQvtStream** stream,
                                  uint32_t openFlags, bool skipOpen);

private:
    CImageFactory() = default;
    ~CImageFactory() = default;

    static CErrorState OpenImageFiles(CQvtFileDeviceMountInfo* mountInfo, uint32_t openFlags);

    static CImageFactory* sInstance;
};

} // namespace Qvt
