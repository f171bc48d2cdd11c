#include "QvtDriver/QvtDriverNT/CdSectorAssembly.h"

#include <cstring>

#include "QvtDriver/QvtDriverNT/CdRawSector.h"

namespace Qvt {
namespace {

constexpr uint8_t kWholeSectorFlags = 0xF8;

// A part the source lacks: sync, header and sub-header as the sector's
// address and type give them, anything else zero bytes (the EDC and parity
// are filled in afterwards when the whole sector is built).
void SynthesizePart(ECdPart part, ECdSectorType type, uint32_t lba, uint8_t* out)
{
    switch (part) {
    case eCdPart_Sync:
        std::memcpy(out, kCdSync, sizeof kCdSync);
        break;
    case eCdPart_Header:
        WriteCdHeader(out, lba, type == eCdSector_Mode1 ? 1 : 2);
        break;
    case eCdPart_SubHeader:
        WriteCdSubHeader(out, type);
        break;
    default:
        std::memset(out, 0, CdPartSize(part));
        break;
    }
}

// Walks `requested` over the source's parts (both lists in sector order):
// a part the source holds is copied, any other synthesized.
uint32_t CopyParts(const CCdLayout& requested, const CCdLayout& sourceLayout, const uint8_t* source,
                   ECdSectorType type, uint32_t lba, uint8_t* out)
{
    const ECdPart* sourcePart = sourceLayout.begin();
    uint32_t sourceAt = 0;
    uint32_t outAt = 0;
    for (ECdPart part : requested) {
        while (sourcePart != sourceLayout.end() && *sourcePart < part)
            sourceAt += CdPartSize(*sourcePart++);
        if (sourcePart != sourceLayout.end() && *sourcePart == part)
            std::memcpy(out + outAt, source + sourceAt, CdPartSize(part));
        else
            SynthesizePart(part, type, lba, out + outAt);
        outAt += CdPartSize(part);
    }
    return outAt;
}

// The whole 2352-byte sector: the stored parts in place, the rest
// synthesized, then the EDC and parity computed when the image lacks them.
void AssembleWhole(const SCdStoredFormat& format, const CCdLayout& whole, const uint8_t* stored, uint32_t lba,
                   uint8_t* sector)
{
    CopyParts(whole, format.layout, stored, format.type, lba, sector);
    if (whole.Holds(eCdPart_Edc) && !format.layout.Holds(eCdPart_Edc))
        BuildCdRawSector(sector, lba, CdRawBuildFor(format.type));
    else if (whole.Holds(eCdPart_Ecc) && !format.layout.Holds(eCdPart_Ecc))
        WriteCdEcc(sector, format.type == eCdSector_Mode2Form1); // over the stored EDC
}

} // namespace

uint32_t AssembleCdSector(const SCdStoredFormat& format, const uint8_t* stored, uint32_t lba,
                          const CCdLayout& requested, uint8_t* work, uint8_t* out)
{
    const bool computed = (requested.Holds(eCdPart_Edc) && !format.layout.Holds(eCdPart_Edc))
                          || (requested.Holds(eCdPart_Ecc) && !format.layout.Holds(eCdPart_Ecc));
    if (!computed)
        return CopyParts(requested, format.layout, stored, format.type, lba, out);

    const CCdLayout& whole = *FindCdRequestedLayout(format.type, kWholeSectorFlags);
    if (requested == whole) {
        AssembleWhole(format, whole, stored, lba, out);
        return kCdRawSectorSize;
    }
    AssembleWhole(format, whole, stored, lba, work);
    return CopyParts(requested, whole, work, format.type, lba, out);
}

} // namespace Qvt
