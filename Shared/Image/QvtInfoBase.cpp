/*
 * Supplies the public import and export entry points over the virtual Do* hooks, and the hook
 * defaults of a record with no fields, which read and write nothing.
 */
#include "Shared/Image/QvtInfoBase.h"

#include "Base/QvtAssert.h"

namespace Qvt {

CErrorState CQvtInfoBase::Import(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    QVT_ASSERT(buffer);
    CErrorState error = DoImport(buffer, bufferLength, used);
    // Validation only follows a successful read; a read error comes back as it is.
    if (error.IsntError())
        error = Validate();
    return error;
}

CErrorState CQvtInfoBase::Export(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    QVT_ASSERT(buffer);
    return DoExport(buffer, bufferLength, used);
}

CErrorState CQvtInfoBase::DoImport(const uint8_t*, uint32_t, uint32_t&)
{
    return {};
}

CErrorState CQvtInfoBase::DoExport(uint8_t*, uint32_t, uint32_t&) const
{
    return {};
}

} // namespace Qvt
