// The image stream: the byte stream through which an image's sector data
// reach its data files. Streams are stacked: a file-set stream at the bottom
// spreads the bytes over the data files, a cipher stream above it encrypts
// them, and a compressed CD image has a compress stream on top. Each stream
// owns the one below it, so deleting the top stream deletes the stack; an
// upper stream sets its lower stream's position before every call.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CQvtDeviceMountInfo;

class CQvtStream : public CErrorState, public CHeapObject {
public:
    // Deletes the lower stream, and so the rest of the stack.
    virtual ~CQvtStream();
    CQvtStream(const CQvtStream&) = delete;
    CQvtStream& operator=(const CQvtStream&) = delete;

    // Takes ownership of `stream`; a stream holds at most one below it.
    virtual void AttachLowerStream(CQvtStream* stream);
    // Hands the lower stream back to the caller, who then owns it.
    virtual CQvtStream* DetachLowerStream();
    // Moves `length` bytes at Position() and advances it.
    virtual CErrorState Read(uint32_t length, void* buffer) = 0;
    virtual CErrorState Write(uint32_t length, const void* buffer) = 0;
    // Makes every write so far durable. No stream keeps data across calls,
    // so the base passes the request down; the file-set stream at the bottom
    // syncs its data files.
    virtual CErrorState Flush();

    bool IsLowerStreamAttached() const { return mLowerStream != nullptr; }
    uint64_t Position() const { return mPosition; }
    void SetPosition(uint64_t position) { mPosition = position; }
    uint64_t Length() const { return mLength; }
    // The mount info of the image the stream serves; not owned.
    CQvtDeviceMountInfo* DeviceMountInfo() const { return mDeviceMountInfo; }

protected:
    CQvtStream(CQvtDeviceMountInfo* mountInfo, uint64_t length);

    CQvtStream* LowerStream() const { return mLowerStream; }
    void SetLength(uint64_t length) { mLength = length; }
    // True when `length` bytes from Position() lie inside Length().
    bool FitsLength(uint32_t length) const
    {
        return mPosition <= mLength && length <= mLength - mPosition;
    }

private:
    CQvtStream* mLowerStream = nullptr;
    CQvtDeviceMountInfo* mDeviceMountInfo;
    uint64_t mLength;
    uint64_t mPosition = 0;
};

} // namespace Qvt
