/*
 * Implements the streams the driver's tests read and write. Each Read or Write first passes Call,
 * which logs the call under the mutex and then applies the scripted failures in a fixed order: the
 * nth-call countdown, then the failing position, then the base class's length check. Only a call
 * that passes all three moves bytes, through the subclass's DoRead or DoWrite, and advances the
 * position. The memory stream fills its vector with the pattern when built; the counting stream
 * works each byte out from its position and drops writes.
 */
#include "QvtDriver/QvtDriverNT/tests/TestStreams.h"

#include <cstring>

#include "QvtDriver/QvtDriverNT/tests/UnitTestKit.h"

namespace Qvt::test {

uint8_t StreamByte(uint64_t position)
{
    // Position 1030, for example, reads block 2 at offset 6 of the pattern.
    return PatternByte(static_cast<uint32_t>(position / 512), static_cast<uint32_t>(position % 512));
}

CErrorState CTestStream::Call(bool write, uint32_t length)
{
    std::lock_guard lock(mMutex);
    // The call is logged before any failure check, so failed calls show in Calls() too, with the
    // position they started from.
    mCalls.push_back({write, Position(), length});
    // Countdown: after FailCall(2, code), the first call takes mFailIn to 1 and passes, and the
    // second takes it to 0 and fails. It then stays 0, which turns the script off.
    if (mFailIn != 0 && --mFailIn == 0)
        return CErrorState(mFailCode);
    // Zero-length calls never fail here. A call fails when its end passes mFailFrom: at position
    // 1000, a length of 24 gives 1024, which is over FailFrom(1023).
    if (length != 0 && Position() + length > mFailFrom)
        return CErrorState(mFailCode);
    if (!FitsLength(length))
        return CErrorState(eQvtError_EndOfStream);
    return {};
}

CErrorState CTestStream::Read(uint32_t length, void* buffer)
{
    const CErrorState error = Call(false, length);
    if (error.IsntError()) {
        DoRead(Position(), length, static_cast<uint8_t*>(buffer));
        // The position moves only on success, so a failed call moves no byte and leaves the
        // position where it was.
        SetPosition(Position() + length);
    }
    return error;
}

CErrorState CTestStream::Write(uint32_t length, const void* buffer)
{
    const CErrorState error = Call(true, length);
    if (error.IsntError()) {
        DoWrite(Position(), length, static_cast<const uint8_t*>(buffer));
        SetPosition(Position() + length);
    }
    return error;
}

void CTestStream::FailCall(uint32_t nth, int32_t code)
{
    std::lock_guard lock(mMutex);
    mFailIn = nth;
    mFailCode = code;
}

void CTestStream::FailFrom(uint64_t position, int32_t code)
{
    std::lock_guard lock(mMutex);
    mFailFrom = position;
    mFailCode = code;
}

std::vector<CTestStream::SCall> CTestStream::Calls()
{
    std::lock_guard lock(mMutex);
    return mCalls;
}

void CTestStream::ClearCalls()
{
    std::lock_guard lock(mMutex);
    mCalls.clear();
}

CMemoryStream::CMemoryStream(CQvtDeviceMountInfo* mountInfo, uint64_t length)
    : CTestStream(mountInfo, length), mBytes(length)
{
    for (uint64_t i = 0; i < length; ++i)
        mBytes[i] = StreamByte(i);
}

void CMemoryStream::DoRead(uint64_t position, uint32_t length, uint8_t* buffer)
{
    // A zero-length call skips memcpy, so an empty vector's data pointer is never passed to it.
    if (length != 0)
        std::memcpy(buffer, mBytes.data() + position, length);
}

void CMemoryStream::DoWrite(uint64_t position, uint32_t length, const uint8_t* buffer)
{
    if (length != 0)
        std::memcpy(mBytes.data() + position, buffer, length);
}

void CCountingStream::DoRead(uint64_t position, uint32_t length, uint8_t* buffer)
{
    // Each byte is worked out from its position, so any length can be claimed without holding
    // storage.
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] = StreamByte(position + i);
}

} // namespace Qvt::test
