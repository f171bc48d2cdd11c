// The theme engine of the system's skinnable windows: it takes a skin, as the
// skin library stores it, and gives every window of the application its
// look; or it selects the built-in look. A skin is a Qt style sheet over the
// Fusion style; the built-in look is Fusion with no sheet. Every look draws
// the text of disabled labels grey (128, 128, 128).
//
// A stored skin is a 16-byte header, then the sheet (UTF-8) as one zlib
// stream compressed at the highest level. The header's four words are
// little-endian: the magic "QSKN", the format version 1, the sheet's length
// in bytes (at most kMaxSkinSheetBytes) and the CRC-32 of the sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Qvt::Ui {

inline constexpr uint32_t kSkinMagic = 0x4E4B5351; // "QSKN"
inline constexpr uint32_t kSkinFormatVersion = 1;
inline constexpr size_t kSkinHeaderBytes = 16;
inline constexpr uint32_t kMaxSkinSheetBytes = 1u << 20;

// The sheet of a stored skin; false when the data are not one: too short, a
// wrong magic or version, a length over the limit, a stream that does not
// inflate to exactly that length and end there, or a CRC that differs.
bool DecodeSkin(const void* data, size_t size, std::string& sheet);

// Gives the application the skin's look; false, and the look unchanged, when
// the data are not a skin (DecodeSkin). Needs an application.
bool LoadSkinTheme(const void* data, size_t size);

// Gives the application the built-in look. Needs an application.
void SelectBuiltInTheme();

} // namespace Qvt::Ui
