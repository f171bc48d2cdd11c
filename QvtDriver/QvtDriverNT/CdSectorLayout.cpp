/*
 * Maps a READ CD flags byte and a sector type to the list of parts the answer holds, and a track's
 * mode word to the list of parts its image stores. The requested lists sit in a constant table of
 * rows keyed by flags byte. A 256-entry index built at compile time finds a row in one lookup.
 * CdStoredLayout instead picks parts by mode-word bits, in sector order. CD-DA bypasses both with
 * its single whole-sector part.
 */
#include "QvtDriver/QvtDriverNT/CdSectorLayout.h"

#include <array>

namespace Qvt {
namespace {

// Flags byte bits: 0x80 sync, 0x20 header, 0x40 sub-header, 0x10 user data,
// 0x08 EDC and ECC. Mode 1 and formless sectors have no sub-header, so 0x40
// alone returns nothing from them; the forms have no room for a header
// without their sub-header once user data is asked for, and a sync alone
// or EDC/ECC without user data is never defined.
struct CdRequestedRow {
    // The flags byte this row answers; each value appears in one row only, and any value not
    // listed has no row.
    uint8_t flags;
    // Mode 1, Mode 2 formless, form 1, form 2; CD-DA is always the whole
    // sector.
    CCdLayout data[4];
};

// Declared in ECdPart order, so every row below lists its parts in sector order, as CCdLayout's
// Add requires.
constexpr ECdPart S = eCdPart_Sync, H = eCdPart_Header, SH = eCdPart_SubHeader, D1 = eCdPart_Mode1Data,
                  D2 = eCdPart_Mode2Data, F2 = eCdPart_Form2Data, E = eCdPart_Edc, Z = eCdPart_Mode1Zero,
                  PQ = eCdPart_Ecc;
// X marks a flags byte that has a row but is not allowed for that type, and the lookup turns it
// into null; kNone is instead a legal empty answer, as for 0x40 on Mode 1.
constexpr CCdLayout X = CCdLayout::Illegal();
constexpr CCdLayout kNone{};

// Columns follow ECdSectorType from Mode 1 (2) to form 2 (5), so data[type - 2] picks one. Form 2
// data always comes with its EDC: 0x10 on form 2 gives 2324 + 4 = 2328 bytes.
constexpr CdRequestedRow kRequestedRows[] = {
    // flags  Mode 1                   formless      form 1                    form 2
    {0x10, {{D1},                      {D2},         {D1},                     {F2, E}}},
    {0x18, {{D1, E, Z, PQ},            {D2},         {D1, E, PQ},              {F2, E}}},
    {0x20, {{H},                       {H},          {H},                      {H}}},
    {0x28, {X,                         X,            X,                        X}},
    {0x30, {{H, D1},                   {H, D2},      X,                        X}},
    {0x38, {{H, D1, E, Z, PQ},         {H, D2},      X,                        X}},
    {0x40, {kNone,                     kNone,        {SH},                     {SH}}},
    {0x48, {X,                         X,            X,                        X}},
    {0x50, {{D1},                      {D2},         {SH, D1},                 {SH, F2, E}}},
    {0x58, {{D1, E, Z, PQ},            {D2},         {SH, D1, E, PQ},          {SH, F2, E}}},
    {0x60, {{H},                       {H},          {H, SH},                  {H, SH}}},
    {0x68, {X,                         X,            X,                        X}},
    {0x70, {{H, D1},                   {H, D2},      {H, SH, D1},              {H, SH, F2, E}}},
    {0x78, {{H, D1, E, Z, PQ},         {H, D2},      {H, SH, D1, E, PQ},       {H, SH, F2, E}}},
    {0x90, {X,                         X,            X,                        X}},
    {0x98, {X,                         X,            X,                        X}},
    {0xA0, {{S, H},                    {S, H},       {S, H},                   {S, H}}},
    {0xA8, {X,                         X,            X,                        X}},
    {0xB0, {{S, H, D1},                {S, H, D2},   X,                        X}},
    {0xB8, {{S, H, D1, E, Z, PQ},      {S, H, D2},   X,                        X}},
    {0xC0, {X,                         X,            X,                        X}},
    {0xC8, {X,                         X,            X,                        X}},
    {0xD0, {X,                         X,            X,                        X}},
    {0xD8, {X,                         X,            X,                        X}},
    {0xE0, {{S, H},                    {S, H},       {S, H, SH},               {S, H, SH}}},
    {0xE8, {X,                         X,            X,                        X}},
    {0xF0, {{S, H, D1},                {S, H, D2},   {S, H, SH, D1},           {S, H, SH, F2, E}}},
    {0xF8, {{S, H, D1, E, Z, PQ},      {S, H, D2},   {S, H, SH, D1, E, PQ},    {S, H, SH, F2, E}}},
};
// The multiples of 8 from 0x10 to 0xF8, less 0x80 and 0x88, make 28. So 0x00, 0x08, 0x80, 0x88 and
// any byte with bits 2-0 set have no row.
static_assert(std::size(kRequestedRows) == 28);

// Cannot collide with a real row, since rows run from 0 to 27.
constexpr uint8_t kNoRow = 0xFF;

// Row index by flags byte.
constexpr std::array<uint8_t, 256> MakeRowIndex()
{
    std::array<uint8_t, 256> index{};
    // Filling first sends every unlisted flags byte to kNoRow rather than to row 0, which the
    // zeroed array would otherwise give.
    index.fill(kNoRow);
    for (uint8_t row = 0; row < std::size(kRequestedRows); ++row)
        index[kRequestedRows[row].flags] = row;
    return index;
}

constexpr std::array<uint8_t, 256> kRowIndex = MakeRowIndex();
constexpr CCdLayout kCdDaLayout{eCdPart_CdDa};

} // namespace

const CCdLayout* FindCdRequestedLayout(ECdSectorType type, uint8_t flags)
{
    const uint8_t row = kRowIndex[flags];
    // An undefined flags byte and a type outside 1 to 5 both give null; type 0 (any sector) is not
    // resolved here.
    if (row == kNoRow || type < eCdSector_CdDa || type > eCdSector_Mode2Form2)
        return nullptr;
    // For CD-DA every defined flags byte, even 0x20 (header only), returns the whole audio sector.
    if (type == eCdSector_CdDa)
        return &kCdDaLayout;
    // Example: form 1 (4) with 0x58 picks row 9, column 2: sub-header, data, EDC and parity, 8 +
    // 2048 + 4 + 276 = 2336 bytes.
    const CCdLayout* layout = &kRequestedRows[row].data[type - eCdSector_Mode1];
    // An X entry becomes null, the same answer as an undefined flags byte.
    return layout->IsLegal() ? layout : nullptr;
}

CCdLayout CdStoredLayout(uint16_t modeWord)
{
    struct Candidate {
        ECdPart part;
        uint16_t bit;
    };
    // Adds each candidate whose bit is set, in the listed order, which is sector order, so the
    // layout stays ordered whatever bits are set.
    auto pick = [modeWord](std::initializer_list<Candidate> candidates) {
        CCdLayout layout;
        for (const Candidate& candidate : candidates)
            if (modeWord & candidate.bit)
                layout.Add(candidate.part);
        return layout;
    };
    // Bits 2-0 choose the candidate list, and bits for parts a type lacks are ignored. Example:
    // 0x0CA (type 2 with sync, user data and EDC bits) stores sync, Mode 1 data and EDC, 12 + 2048
    // + 4 bytes.
    switch (CdModeSectorType(modeWord)) {
    case eCdSector_CdDa:
        // The part bits are not consulted: CD-DA always stores all 2352 bytes.
        return kCdDaLayout;
    case eCdSector_Mode1:
        return pick({{S, kCdModeSync}, {H, kCdModeHeader}, {D1, kCdModeUserData}, {E, kCdModeEdc},
                     {Z, kCdModeMode1Zero}, {PQ, kCdModeEcc}});
    case eCdSector_Mode2Formless:
        return pick({{S, kCdModeSync}, {H, kCdModeHeader}, {D2, kCdModeUserData}});
    case eCdSector_Mode2Form1:
        return pick({{S, kCdModeSync}, {H, kCdModeHeader}, {SH, kCdModeSubHeader}, {D1, kCdModeUserData},
                     {E, kCdModeEdc}, {PQ, kCdModeEcc}});
    case eCdSector_Mode2Form2:
        return pick({{S, kCdModeSync}, {H, kCdModeHeader}, {SH, kCdModeSubHeader}, {F2, kCdModeUserData},
                     {E, kCdModeEdc}});
    default:
        // The illegal mark keeps this apart from an empty legal layout, which a Mode 1 word with
        // no part bits yields.
        return CCdLayout::Illegal();
    }
}

} // namespace Qvt
