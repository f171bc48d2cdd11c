// The compressor interface. Compressed CD images deflate and inflate their
// data one block per call (block mode); the archive builder and extractor feed
// a stream piece by piece (stream mode). CCompressFactory makes compressors,
// and the image streams and archives hold one through CCompressContext.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

// Made with new, which answers null when memory runs out (CHeapObject).
class CCompress : public CErrorState, public CHeapObject {
public:
    // The level of a compressor that is not initialised. Levels run from 1
    // (fastest) to 5 (best); 3 and any other value mean the library's default.
    static constexpr int32_t kDefaultLevel = 3;

    CCompress() = default;
    CCompress(const CCompress&) = delete;
    CCompress& operator=(const CCompress&) = delete;
    // Each implementation ends itself (Uninit) in its own destructor, where
    // its own Uninit is still the one that runs.
    virtual ~CCompress() = default;

    // The largest compressed size of n bytes in block mode, capped at
    // 0xFFFFFFFF.
    virtual uint32_t GetCompressBound(uint32_t n) const = 0;

    // Sets the compressor up for blocks or for a stream. A compressor that is
    // initialised already is first ended (Uninit); its failure ends Init.
    virtual CErrorState Init(int32_t level, bool streamMode);
    virtual CErrorState Uninit();

    // Block mode: compresses or expands the whole source into dest, whose
    // capacity destLength gives; on success destLength becomes the size
    // written. Output that does not fit gives -99980.
    virtual CErrorState Compress(uint8_t* dest, uint32_t& destLength,
                                 const uint8_t* source, uint32_t sourceLength) = 0;
    virtual CErrorState Uncompress(uint8_t* dest, uint32_t& destLength,
                                   const uint8_t* source, uint32_t sourceLength) = 0;

    // Stream mode. ResetStream starts new streams. A stream call takes what it
    // can of the source (source and sourceLeft move past it), writes at most
    // destCapacity bytes (bytesWritten), and finishes the stream when `finish`
    // is set and there is room; IsStreamEnd() then turns true. Only a call
    // that can make no progress at all (no room for output, or the input
    // gone before the end) gives -99980.
    virtual CErrorState ResetStream() = 0;
    virtual CErrorState StreamCompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                                       const uint8_t*& source, uint32_t& sourceLeft, bool finish) = 0;
    virtual CErrorState StreamUncompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                                         const uint8_t*& source, uint32_t& sourceLeft, bool finish) = 0;

    bool IsInitialized() const { return mInitialized; }
    int32_t GetLevel() const { return mLevel; }
    bool IsStreamMode() const { return mStreamMode; }
    // True while not initialised and right after Init; after each stream call,
    // whether that call ended its stream. ResetStream leaves it alone.
    bool IsStreamEnd() const { return mStreamEnd; }

protected:
    void SetStreamEnd(bool streamEnd) { mStreamEnd = streamEnd; }

private:
    bool mInitialized = false;
    int32_t mLevel = kDefaultLevel;
    bool mStreamMode = false;
    bool mStreamEnd = true;
};

} // namespace Qvt
