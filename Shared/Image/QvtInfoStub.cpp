/*
 * Frames the empty 16-byte record with the info cursor classes: import opens the fixed frame and
 * reads no field, and export writes only its length word.
 */
#include "Shared/Image/QvtInfoStub.h"

#include "Shared/Image/InfoCursor.h"

namespace Qvt {

CErrorState CQvtInfoStub::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.OpenFixed(kRecordSize);
    if (error.IsntError())
        reader.Close();
    return error;
}

CErrorState CQvtInfoStub::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CInfoWriter writer(buffer, bufferLength, used);
    CErrorState error = writer.Open(kRecordSize);
    if (error.IsntError()) {
        // The length word at offset 0 is the only value written here.
        writer.PutU32(0, kRecordSize);
        writer.Close();
    }
    return error;
}

} // namespace Qvt
