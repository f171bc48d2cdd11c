// Image streams for the driver's tests: an in-memory stream, a counting
// stream that claims any length and reads a known pattern without holding
// it, and on both a script that fails a chosen call with a chosen code. Each
// keeps the calls it got (position and length). Calls may come from
// start-I/O and from a unit's worker at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Shared/Image/QvtStream.h"

namespace Qvt::test {

// The byte a counting stream reads at `position`: the scripted medium's
// pattern for its block.
uint8_t StreamByte(uint64_t position);

class CTestStream : public CQvtStream {
public:
    struct SCall {
        bool write;
        uint64_t position;
        uint32_t length;
    };

    CErrorState Read(uint32_t length, void* buffer) final;
    CErrorState Write(uint32_t length, const void* buffer) final;

    // The nth call from now (1: the next one) answers `code` and moves no
    // byte.
    void FailCall(uint32_t nth, int32_t code);
    // Every call from now that reaches the byte at `position` or beyond
    // answers `code` and moves no byte, as a bad spot of a disk would.
    void FailFrom(uint64_t position, int32_t code);
    std::vector<SCall> Calls();
    void ClearCalls();

protected:
    CTestStream(CQvtDeviceMountInfo* mountInfo, uint64_t length) : CQvtStream(mountInfo, length) {}

    virtual void DoRead(uint64_t position, uint32_t length, uint8_t* buffer) = 0;
    virtual void DoWrite(uint64_t position, uint32_t length, const uint8_t* buffer) = 0;

private:
    CErrorState Call(bool write, uint32_t length);

    std::mutex mMutex;
    std::vector<SCall> mCalls;
    uint32_t mFailIn = 0;
    int32_t mFailCode = 0;
    uint64_t mFailFrom = UINT64_MAX;
};

class CMemoryStream : public CTestStream {
public:
    // Holds `length` bytes of the pattern.
    CMemoryStream(CQvtDeviceMountInfo* mountInfo, uint64_t length);
    std::vector<uint8_t>& Bytes() { return mBytes; }

protected:
    void DoRead(uint64_t position, uint32_t length, uint8_t* buffer) override;
    void DoWrite(uint64_t position, uint32_t length, const uint8_t* buffer) override;

private:
    std::vector<uint8_t> mBytes;
};

class CCountingStream : public CTestStream {
public:
    CCountingStream(CQvtDeviceMountInfo* mountInfo, uint64_t length) : CTestStream(mountInfo, length) {}

protected:
    void DoRead(uint64_t position, uint32_t length, uint8_t* buffer) override;
    void DoWrite(uint64_t, uint32_t, const uint8_t*) override {}
};

} // namespace Qvt::test
