// The "ZIP" compressor of the user-mode build: deflate and inflate.
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Compress/CompressZlib114.h"

namespace Qvt {

CCompress* NewZipCompressor()
{
    return new CCompressZlib114;
}

} // namespace Qvt
