/*
 * Turns a bug check into a process stop. KeBugCheckEx prints its four parameters in hex through
 * StopKernel, which formats the detail, writes the single STOP line, flushes stderr so the line is
 * out before the process dies, and aborts.
 */
#include "Platform/Kernel/BugCheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Nt {

void KeBugCheckEx(ULONG code, ULONG_PTR parameter1, ULONG_PTR parameter2, ULONG_PTR parameter3,
                  ULONG_PTR parameter4)
{
    StopKernel(code, "KeBugCheckEx", "(0x%zx, 0x%zx, 0x%zx, 0x%zx)", static_cast<size_t>(parameter1),
               static_cast<size_t>(parameter2), static_cast<size_t>(parameter3), static_cast<size_t>(parameter4));
}

void StopKernel(ULONG code, const char* rule, const char* detailFormat, ...)
{
    // Detail longer than 511 characters is cut; vsnprintf always ends the buffer with a null.
    char detail[512];
    va_list arguments;
    va_start(arguments, detailFormat);
    std::vsnprintf(detail, sizeof detail, detailFormat, arguments);
    va_end(arguments);
    std::fprintf(stderr, "*** STOP 0x%08X %s: %s\n", code, rule, detail);
    std::fflush(stderr);
    std::abort();
}

} // namespace Nt
