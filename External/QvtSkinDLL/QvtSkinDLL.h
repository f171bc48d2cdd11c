// The skin library: the looks of the system's themed windows, kept apart from
// the code. Its one export hands out its module handle, through which the
// resource calls (Platform/Win32/ResourceApi.h) find the six skins, RCDATA
// 20000 to 20005, each stored as the theme engine reads it
// (Platform/Ui/ThemeEngine.h).
#pragma once

#include "Base/Win32Types.h"

#define QVT_SKIN_EXPORT __attribute__((visibility("default")))

namespace Qvt {

inline constexpr Win32::WORD kFirstSkinId = 20000;
inline constexpr Win32::WORD kLastSkinId = 20005;

} // namespace Qvt

extern "C" QVT_SKIN_EXPORT Qvt::Win32::HMODULE GetSkinDLLHandle();
