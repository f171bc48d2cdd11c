/*
 * Answers the system tick count as the Win32 layer's GetTickCount gives it.
 */
#include "Shared/Common/TickCount.h"

#include "Platform/Win32/Win32Time.h"

namespace Qvt {

uint64_t GetSystemTickCount()
{
    return Win32::GetTickCount();
}

} // namespace Qvt
