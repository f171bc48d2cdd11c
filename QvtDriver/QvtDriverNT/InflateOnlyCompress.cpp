/*
 * Makes the inflate-only class the driver's ZIP compressor: it inflates through its base class,
 * while its compressing entries report not-implemented.
 */
#include "QvtDriver/QvtDriverNT/InflateOnlyCompress.h"

#include "Shared/Compress/CompressFactory.h"

namespace Qvt {

CCompress* NewZipCompressor()
{
    return new CCompressInflateOnly;
}

CErrorState CCompressInflateOnly::Compress(uint8_t*, uint32_t&, const uint8_t*, uint32_t)
{
    return CErrorState(eQvtError_NotImplemented);
}

CErrorState CCompressInflateOnly::StreamCompress(uint8_t*, uint32_t, uint32_t& bytesWritten, const uint8_t*&,
                                                 uint32_t&, bool)
{
    // No output is reported on failure.
    bytesWritten = 0;
    return CErrorState(eQvtError_NotImplemented);
}

} // namespace Qvt
