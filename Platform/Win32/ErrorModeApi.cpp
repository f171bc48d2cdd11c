/*
 * Keeps the process's error mode in one atomic value.
 */
#include "Platform/Win32/ErrorModeApi.h"

#include <atomic>

namespace Qvt::Win32 {
namespace {

std::atomic<UINT> gErrorMode{0};

} // namespace

UINT SetErrorMode(UINT mode)
{
    // Swapping atomically gives each concurrent caller the exact mode it replaced.
    return gErrorMode.exchange(mode);
}

} // namespace Qvt::Win32
