// A stream for tests, fuzz targets and benchmarks of the image streams. On
// its own it keeps its bytes in memory; with a lower stream attached it
// passes every call through at its own position. Either way it records each
// call (what, where, how many bytes, from or to which pointer) and can fail
// chosen calls, so a test sees exactly what an upper stream asks of the
// stream below it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Shared/Image/QvtStream.h"

namespace Qvt::test {

class CProbeStream : public CQvtStream {
public:
    struct Call {
        bool write;
        uint64_t position;
        uint32_t length;
        const void* buffer;
    };
    // Decides the outcome of a call before it runs; a failure leaves
    // everything as it was.
    using FailRule = std::function<CErrorState(const Call&)>;

    explicit CProbeStream(CQvtDeviceMountInfo* mountInfo, std::vector<uint8_t> bytes = {})
        : CQvtStream(mountInfo, bytes.size()), mBytes(std::move(bytes)) {}

    CErrorState Read(uint32_t length, void* buffer) override
    {
        const Call call{false, Position(), length, buffer};
        if (CErrorState error = Record(call); error.IsError())
            return error;
        if (IsLowerStreamAttached())
            return PassDown(call);
        if (!FitsLength(length))
            return CErrorState(eQvtError_EndOfStream);
        if (length != 0)
            std::memcpy(buffer, mBytes.data() + Position(), length);
        SetPosition(Position() + length);
        return {};
    }

    CErrorState Write(uint32_t length, const void* buffer) override
    {
        const Call call{true, Position(), length, buffer};
        if (CErrorState error = Record(call); error.IsError())
            return error;
        if (IsLowerStreamAttached())
            return PassDown(call);
        const uint64_t end = Position() + length;
        if (end > mBytes.size())
            mBytes.resize(end);
        if (length != 0)
            std::memcpy(mBytes.data() + Position(), buffer, length);
        SetPosition(end);
        SetLength(std::max(Length(), end));
        return {};
    }

    void FailWhen(FailRule rule) { mFailRule = std::move(rule); }
    const std::vector<Call>& Calls() const { return mCalls; }
    size_t CountCalls(bool write) const
    {
        return static_cast<size_t>(
            std::count_if(mCalls.begin(), mCalls.end(), [&](const Call& c) { return c.write == write; }));
    }
    void ClearCalls() { mCalls.clear(); }
    // The bytes of a stream kept in memory.
    std::vector<uint8_t>& Bytes() { return mBytes; }

private:
    CErrorState Record(const Call& call)
    {
        mCalls.push_back(call);
        return mFailRule ? mFailRule(call) : CErrorState();
    }

    CErrorState PassDown(const Call& call)
    {
        CQvtStream* lower = LowerStream();
        lower->SetPosition(call.position);
        const CErrorState error = call.write ? lower->Write(call.length, call.buffer)
                                             : lower->Read(call.length, const_cast<void*>(call.buffer));
        SetPosition(lower->Position());
        SetLength(lower->Length());
        return error;
    }

    std::vector<uint8_t> mBytes;
    std::vector<Call> mCalls;
    FailRule mFailRule;
};

} // namespace Qvt::test
