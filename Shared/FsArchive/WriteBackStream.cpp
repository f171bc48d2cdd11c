/*
 * Gathers writes in one run of up to kCapacity bytes starting at mRunStart, and sends that run to
 * the inner stream in a single Write when a write or read falls outside it, at Flush, at Detach
 * and at destruction. A write larger than the run goes straight through once the run is out. An
 * error held in the object, such as the run's failed allocation, makes every later Read and Write
 * fail.
 */
#include "Shared/FsArchive/WriteBackStream.h"

#include <algorithm>
#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {

CWriteBackStream::CWriteBackStream()
{
    KeepFirstError(mRun.SetSize(kCapacity));
}

CWriteBackStream::~CWriteBackStream()
{
    if (mInner != nullptr)
        IgnoreError(WriteOut(), "a stream going away has nobody to tell");
}

void CWriteBackStream::Attach(CStream* inner)
{
    CStream::Attach(inner);
    mRunLength = 0;
    // Taking the inner stream's position and end lets writes continue where it stands and lets
    // reads past the run compare against its end.
    mHighWater = inner != nullptr ? inner->GetHighWater() : 0;
    mPosition = inner != nullptr ? inner->GetPosition() : 0;
}

CStream* CWriteBackStream::Detach()
{
    if (mInner != nullptr)
        IgnoreError(WriteOut(), "the caller's own outcome is the one that counts");
    return CStream::Detach();
}

CErrorState CWriteBackStream::WriteOut()
{
    if (mRunLength == 0)
        return {};
    // The length is cleared before the write, so a failed write drops the run instead of sending
    // it again; the failure goes back to whichever call caused it.
    const uint32_t length = mRunLength;
    mRunLength = 0;
    // The run goes to its own start, which may differ from this stream's position.
    mInner->SetPosition(mRunStart);
    return mInner->Write(length, mRun.Data());
}

CErrorState CWriteBackStream::Write(uint32_t count, const void* buffer)
{
    if (IsError())
        return ErrorState();
    if (mInner == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    QVT_ASSERT(buffer || count == 0);
    if (count == 0)
        return {};
    const uint64_t position = mPosition;
    // The run takes a write that starts inside it or right at its end and
    // ends within its room; else the run goes out and a new one starts here.
    const bool fits = mRunLength != 0 && position >= mRunStart && position <= RunEnd() &&
                      position + count <= mRunStart + kCapacity;
    // For example, with a run at 1000 holding 200 bytes, a write at 1200 extends it, while one at
    // 1300 sends the run out and starts a new run at 1300.
    if (!fits) {
        if (CErrorState error = WriteOut(); error.IsError())
            return error;
        if (count > kCapacity) {
            mInner->SetPosition(position);
            if (CErrorState error = mInner->Write(count, buffer); error.IsError())
                return error;
            mPosition = position + count;
            RaiseHighWater(mPosition);
            return {};
        }
        mRunStart = position;
    }
    const auto offset = static_cast<uint32_t>(position - mRunStart);
    std::memcpy(mRun.Data() + offset, buffer, count);
    // Taking the maximum keeps the length when a write overwrites the run's middle; offset 10,
    // count 5 in a 200-byte run leaves 200.
    mRunLength = std::max(mRunLength, offset + count);
    mPosition = position + count;
    RaiseHighWater(mPosition);
    return {};
}

CErrorState CWriteBackStream::Read(uint32_t count, void* buffer, uint32_t& moved)
{
    moved = 0;
    if (IsError())
        return ErrorState();
    if (mInner == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    QVT_ASSERT(buffer || count == 0);
    const uint64_t position = mPosition;
    const uint64_t end = position + count;
    // Past the run's end lies nothing when the run ends all the inner
    // stream holds.
    const bool inRun = mRunLength != 0 && position >= mRunStart && position <= RunEnd() &&
                       (end <= RunEnd() || RunEnd() >= mInner->GetHighWater());
    if (!inRun) {
        if (CErrorState error = WriteOut(); error.IsError())
            return error;
        mInner->SetPosition(position);
        const CErrorState error = mInner->Read(count, buffer, moved);
        // The position moves only on success, keeping the rule that a failed Read leaves it where
        // it was.
        if (error.IsntError())
            mPosition = end;
        return error;
    }
    const auto offset = static_cast<uint32_t>(position - mRunStart);
    const uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(count, RunEnd() - position));
    std::memcpy(buffer, mRun.Data() + offset, held);
    std::memset(static_cast<uint8_t*>(buffer) + held, 0, count - held);
    moved = held;
    mPosition = end;
    return {};
}

CErrorState CWriteBackStream::Flush()
{
    if (mInner == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    if (CErrorState error = WriteOut(); error.IsError())
        return error;
    return mInner->Flush();
}

} // namespace Qvt
