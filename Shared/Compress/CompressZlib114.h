// The "ZIP" compressor: zlib streams (RFC 1950) in block and stream mode.
// One inflate and one deflate stream live as long as the compressor is
// initialised; block calls reset them, stream calls continue them.
#pragma once

#include <zlib.h>

#include "Shared/Compress/Compress.h"

namespace Qvt {

class CCompressZlib114 : public CCompress {
public:
    CCompressZlib114() = default;
    ~CCompressZlib114() override;

    // n + (n + 999) / 1000 + 12: what deflate may need for n bytes that do
    // not compress (stored blocks, header and check value).
    uint32_t GetCompressBound(uint32_t n) const override;

    CErrorState Init(int32_t level, bool streamMode) override;
    CErrorState Uninit() override;

    CErrorState Compress(uint8_t* dest, uint32_t& destLength,
                         const uint8_t* source, uint32_t sourceLength) override;
    CErrorState Uncompress(uint8_t* dest, uint32_t& destLength,
                           const uint8_t* source, uint32_t sourceLength) override;

    CErrorState ResetStream() override;
    CErrorState StreamCompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                               const uint8_t*& source, uint32_t& sourceLeft, bool finish) override;
    CErrorState StreamUncompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                                 const uint8_t*& source, uint32_t& sourceLeft, bool finish) override;

    // The zlib level used for one of ours: 1 -> 1, 2 -> 4, 4 -> 8, 5 -> 9,
    // any other value zlib's default (Z_DEFAULT_COMPRESSION).
    static int ZlibLevel(int32_t level);

private:
    using StreamStep = int (*)(z_streamp, int);

    CErrorState RunBlock(z_stream& stream, StreamStep step, uint8_t* dest, uint32_t& destLength,
                         const uint8_t* source, uint32_t sourceLength);
    CErrorState RunStream(z_stream& stream, StreamStep step, uint8_t* dest, uint32_t destCapacity,
                          uint32_t& bytesWritten, const uint8_t*& source, uint32_t& sourceLeft,
                          bool finish);

    z_stream mInflate{};
    z_stream mDeflate{};
    // Which streams zlib has set up, so that Uninit ends only those.
    bool mInflateReady = false;
    bool mDeflateReady = false;
};

} // namespace Qvt
