// A compressor held by id and level: what the image streams and the archive
// builder and extractor keep. The context makes its compressor through the
// factory singleton, keeps the outcome as its own error pair, and forwards
// block and stream calls to it.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Shared/Compress/Compress.h"

namespace Qvt {

// Compressed CD images compress their data in blocks of this size.
constexpr uint32_t COMPRESS_BLOCK_SIZE = 102400;

class CCompressContext : public CErrorState {
public:
    // Not initialised; Init makes the compressor.
    CCompressContext() = default;
    // Init(id, level, streamMode); its outcome is the object's error pair.
    CCompressContext(int32_t id, int32_t level, bool streamMode);
    ~CCompressContext();
    CCompressContext(const CCompressContext&) = delete;
    CCompressContext& operator=(const CCompressContext&) = delete;

    // Makes a compressor of kind `id` (-99965 when there is none) through
    // the factory singleton, which must exist.
    CErrorState Init(int32_t id, int32_t level, bool streamMode);
    CErrorState Uninit();

    bool IsInitialized() const { return mInitialized; }
    int32_t GetCompressId() const { return mCompressId; }

    // The space n bytes may need compressed: the bound of one
    // COMPRESS_BLOCK_SIZE block for every block of n begun, capped at
    // 0xFFFFFFFF.
    uint32_t GetCompressBound(uint32_t n) const;

    // Block mode (CCompress::Compress, CCompress::Uncompress).
    CErrorState Compress(uint8_t* dest, uint32_t& destLength, const uint8_t* source, uint32_t sourceLength);
    CErrorState Uncompress(uint8_t* dest, uint32_t& destLength, const uint8_t* source, uint32_t sourceLength);

    // Stream mode (CCompress::ResetStream, StreamCompress, StreamUncompress,
    // IsStreamEnd).
    CErrorState ResetStream();
    CErrorState StreamCompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                               const uint8_t*& source, uint32_t& sourceLeft, bool finish);
    CErrorState StreamUncompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                                 const uint8_t*& source, uint32_t& sourceLeft, bool finish);
    bool IsStreamEnd() const;

private:
    bool mInitialized = false;
    int32_t mCompressId = 0;
    CCompress* mCompress = nullptr;
};

} // namespace Qvt
