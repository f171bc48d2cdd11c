// The parts of a raw 2352-byte CD sector, and the two ways a list of them is
// chosen: the parts that a READ CD flags byte asks for, per sector type, and
// the parts that a CD image stores for a track, from the track's mode word.
// The CD medium walks these lists to assemble its answers.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace Qvt {

// READ CD's expected-sector-type codes; bits 2-0 of a track's mode word use
// the same codes (0 there counts as CD-DA).
enum ECdSectorType : uint8_t {
    eCdSector_Any = 0,
    eCdSector_CdDa = 1,
    eCdSector_Mode1 = 2,
    eCdSector_Mode2Formless = 3,
    eCdSector_Mode2Form1 = 4,
    eCdSector_Mode2Form2 = 5,
};

// The parts in the order they lie in the sector; a list of parts always
// keeps this order.
enum ECdPart : uint8_t {
    eCdPart_Sync = 1,       // 12
    eCdPart_Header = 2,     // 4: M, S, F, mode
    eCdPart_SubHeader = 3,  // 8: the two copies of the mode-2 sub-header
    eCdPart_CdDa = 4,       // 2352: an audio sector is one part
    eCdPart_Mode1Data = 5,  // 2048: Mode 1 and form 1 user data
    eCdPart_Mode2Data = 6,  // 2336: Mode 2 formless user data
    eCdPart_Form2Data = 7,  // 2324: form 2 user data
    eCdPart_Edc = 8,        // 4
    eCdPart_Mode1Zero = 9,  // 8: the zero bytes between a Mode 1 EDC and its ECC
    eCdPart_Ecc = 10,       // 276: P and Q parity
};

inline constexpr uint32_t kCdRawSectorSize = 2352;
inline constexpr uint32_t kCdSubchannelSize = 96;

constexpr uint32_t CdPartSize(ECdPart part)
{
    constexpr uint16_t kSizes[] = {0, 12, 4, 8, 2352, 2048, 2336, 2324, 4, 8, 276};
    return kSizes[part];
}

// Mode word bits (the track's sector type in bits 2-0): which parts each
// stored sector holds, and whether 96 bytes of raw P-W sub-channel follow
// its 2352 bytes.
inline constexpr uint16_t kCdModeTypeMask = 0x007;
inline constexpr uint16_t kCdModeSync = 0x008;
inline constexpr uint16_t kCdModeHeader = 0x010;
inline constexpr uint16_t kCdModeSubHeader = 0x020;
inline constexpr uint16_t kCdModeUserData = 0x040;
inline constexpr uint16_t kCdModeEdc = 0x080;
inline constexpr uint16_t kCdModeMode1Zero = 0x100;
inline constexpr uint16_t kCdModeEcc = 0x200;
inline constexpr uint16_t kCdModeSubchannel = 0x400;

// A list of up to six parts in sector order, or the mark of a combination
// that MMC does not allow.
class CCdLayout {
public:
    static constexpr uint32_t kMaxParts = 6;

    constexpr CCdLayout() = default;
    constexpr CCdLayout(std::initializer_list<ECdPart> parts)
    {
        for (ECdPart part : parts)
            Add(part);
    }
    static constexpr CCdLayout Illegal()
    {
        CCdLayout layout;
        layout.mLegal = false;
        return layout;
    }

    // Appends a part that lies after those already held.
    constexpr void Add(ECdPart part) { mParts[mCount++] = part; }

    constexpr bool IsLegal() const { return mLegal; }
    constexpr uint32_t Count() const { return mCount; }
    constexpr const ECdPart* begin() const { return mParts; }
    constexpr const ECdPart* end() const { return mParts + mCount; }
    constexpr bool Holds(ECdPart part) const
    {
        for (ECdPart held : *this)
            if (held == part)
                return true;
        return false;
    }
    // The bytes of the parts, back to back.
    constexpr uint32_t ByteCount() const
    {
        uint32_t bytes = 0;
        for (ECdPart part : *this)
            bytes += CdPartSize(part);
        return bytes;
    }

    constexpr bool operator==(const CCdLayout& other) const
    {
        if (mLegal != other.mLegal || mCount != other.mCount)
            return false;
        for (uint32_t i = 0; i < mCount; ++i)
            if (mParts[i] != other.mParts[i])
                return false;
        return true;
    }

private:
    ECdPart mParts[kMaxParts] = {};
    uint8_t mCount = 0;
    bool mLegal = true;
};

// The sector type of a mode word: bits 2-0, with 0 read as CD-DA.
constexpr ECdSectorType CdModeSectorType(uint16_t modeWord)
{
    const auto type = static_cast<ECdSectorType>(modeWord & kCdModeTypeMask);
    return type == eCdSector_Any ? eCdSector_CdDa : type;
}

// The parts that READ CD's flags byte (byte 9) asks for from a sector of
// `type` (1 to 5). Null for a flags byte that MMC does not define, and for
// a combination it does not allow for that type.
const CCdLayout* FindCdRequestedLayout(ECdSectorType type, uint8_t flags);

// The parts a track stores for each sector, from its mode word; illegal for
// the sector types 6 and 7.
CCdLayout CdStoredLayout(uint16_t modeWord);

} // namespace Qvt
