// The registry of compressors: one row per kind, found by index (for choice
// lists) or by id (stored in images and archives), and the one place that
// makes a compressor. One singleton per deliverable, made at start-up and
// read-only afterwards.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Base/QvtMemory.h"
#include "Shared/Compress/Compress.h"

namespace Qvt {

// A new "ZIP" compressor, not yet initialised; null when memory runs out.
// Each build supplies its own: user mode the full one (ZipCompressor.cpp),
// the driver one that only inflates.
CCompress* NewZipCompressor();

class CCompressFactory : public CErrorState, public CHeapObject {
public:
    struct CompressInfo {
        int32_t id;
        const char* name;
        // A new, not yet initialised compressor of this kind; null when
        // memory runs out.
        CCompress* (*newInstanceFunc)();
    };

    // Makes the singleton when there is none; a second call succeeds and
    // changes nothing. Out of memory: -99998. A factory whose construction
    // failed is deleted, and its error is the result.
    static CErrorState CreateInstance();
    // The singleton, or null before CreateInstance and after DestroyInstance.
    static CCompressFactory* Instance() { return sInstance; }
    static void DestroyInstance();

    CCompressFactory(const CCompressFactory&) = delete;
    CCompressFactory& operator=(const CCompressFactory&) = delete;

    bool IsInitialized() const { return mInitialized; }
    uint32_t GetCompressCount() const { return mCompressCount; }

    // The row at `index`; an index at or past the count is a programming
    // error.
    bool GetCompressInfo(uint32_t index, CompressInfo& info) const;
    // The first row with `id`; false, `info` untouched, when there is none.
    bool FindCompressInfo(int32_t id, CompressInfo& info) const;

    // A new compressor of kind `id`, initialised with `level` and
    // `streamMode`; the caller owns it and deletes it. `compress` is null
    // unless the result is success. An unknown id: -99965.
    CErrorState CreateCompress(int32_t id, int32_t level, bool streamMode, CCompress*& compress) const;

private:
    CCompressFactory();
    ~CCompressFactory() = default;

    void AddCompress(const CompressInfo& info);

    static CCompressFactory* sInstance;

    bool mInitialized = false;
    uint32_t mCompressCount = 0;
    CArray<CompressInfo, 0> mCompressInfos;
};

} // namespace Qvt
