/*
 * Answers the sector size of the drive named by the path's leading letter through the ASPI layer.
 * It falls back to 512 when the path has no letter, no layer exists, the query fails, or the
 * answer is 0.
 */
#include "QvtDriver/QvtDriverNT/VolumeSectorSize.h"

#include "QvtDriver/QvtDriverNT/AspiFacade.h"

namespace Qvt {

uint32_t VolumeSectorSize(const char* path)
{
    const char letter = path[0];
    const bool driveLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    CQvtAspiFacade* const aspi = CQvtAspiFacade::Instance();
    if (!driveLetter || aspi == nullptr)
        return kDefaultVolumeSectorSize;
    uint32_t bytesPerSector = 0;
    if (aspi->GetBytesPerSector(letter, &bytesPerSector).IsError() || bytesPerSector == 0)
        return kDefaultVolumeSectorSize;
    return bytesPerSector;
}

} // namespace Qvt
