// The resource library: pictures the system's forms show, kept apart from
// the code. Its one export hands out its module handle, through which the
// resource calls (Platform/Win32/ResourceApi.h) find bitmap 30000, the About
// box's background.
#pragma once

#include "Base/Win32Types.h"

#define QVT_RES_EXPORT __attribute__((visibility("default")))

namespace Qvt {

inline constexpr Win32::WORD kAboutBitmapId = 30000;

} // namespace Qvt

extern "C" QVT_RES_EXPORT Qvt::Win32::HMODULE GetResDLLHandle();
