/*
 * Passes each builder write to the compress helper and returns `length`; a failed write is
 * rethrown as a CComboError carrying the helper's error pair.
 */
#include "QvtCoreDLL/ImageWrite/CompressStreamAdapter.h"

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/ImageWrite/QvCompressStreamHelper.h"

namespace Qvt {

uint32_t CCompressStreamAdapter::Write(const uint8_t* buffer, uint32_t length)
{
    QVT_ASSERT(mStreamHelper);
    if (const CErrorState error = mStreamHelper->Write(length, buffer); error.IsError())
        throw CComboError(error);
    return length;
}

} // namespace Qvt
