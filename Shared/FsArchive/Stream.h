// The byte streams the archive code reads and writes through: a stream has a
// 64-bit position, which callers set before each read or write that is not
// sequential, and a high-water position, the end of what it holds. A stream
// may have an inner stream attached that it works on (the cipher stream
// encrypts into the file stream under it).
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CStream : public CErrorState, public CHeapObject {
public:
    CStream() = default;
    // Destroys an inner stream still attached.
    virtual ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    // Takes `inner` over (it is destroyed with this stream unless detached
    // first); no other stream may be attached.
    virtual void Attach(CStream* inner);
    // Hands the inner stream back (null when none) and forgets it.
    virtual CStream* Detach();

    // A failed Read or Write leaves the position where it was.

    // Reads `count` bytes at the position into `buffer`. `moved` tells how
    // many the stream held there: a read that reaches the end succeeds with
    // fewer, and the rest of the buffer is zero-filled. The position advances
    // by `count`.
    virtual CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) = 0;
    // Writes `count` bytes at the position and advances it; the high-water
    // position rises to the new position when that is higher.
    virtual CErrorState Write(uint32_t count, const void* buffer) = 0;
    virtual CErrorState Flush() = 0;

    CStream* Inner() const { return mInner; }
    uint64_t GetPosition() const { return mPosition; }
    void SetPosition(uint64_t position) { mPosition = position; }
    uint64_t GetHighWater() const { return mHighWater; }

protected:
    void RaiseHighWater(uint64_t position)
    {
        if (position > mHighWater)
            mHighWater = position;
    }

    CStream* mInner = nullptr;
    uint64_t mHighWater = 0;
    uint64_t mPosition = 0;
};

// Lends a stream the caller keeps to another stream as its inner stream for
// one operation and takes it back on every path, so that the borrower never
// destroys it.
class CLentStream {
public:
    CLentStream(CStream& borrower, CStream& lent) : mBorrower(borrower) { mBorrower.Attach(&lent); }
    ~CLentStream() { static_cast<void>(mBorrower.Detach()); }
    CLentStream(const CLentStream&) = delete;
    CLentStream& operator=(const CLentStream&) = delete;

private:
    CStream& mBorrower;
};

} // namespace Qvt
