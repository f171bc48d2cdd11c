// Where the NT build's kernel services differ from the other build's: the
// tag of its pool blocks, the common code's millisecond tick count (the
// interrupt-tick count in milliseconds, cut to 32 bits as the user-mode
// count is) and the unit key name.
#include <string_view>

#include "Base/TickCount.h"
#include "Platform/Kernel/KernelClock.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"

namespace Qvt {

const Nt::ULONG kDriverPoolTag = Nt::PoolTag("Ddk ");

uint64_t GetSystemTickCount()
{
    const uint64_t milliseconds = ReadTickCount64() * Nt::KeQueryTimeIncrement() / 10000;
    return static_cast<uint32_t>(milliseconds);
}

namespace {

// Two decimal digits at least, as "%02d" writes them.
char* AppendDecimal(char* at, uint8_t value)
{
    if (value >= 100)
        *at++ = static_cast<char>('0' + value / 100);
    *at++ = static_cast<char>('0' + value / 10 % 10);
    *at++ = static_cast<char>('0' + value % 10);
    return at;
}

} // namespace

void FormatUnitKeyName(char (&name)[kUnitKeyNameSize], uint8_t pathId, uint8_t targetId, uint8_t lun)
{
    char* at = name;
    for (const char c : std::string_view("\\Device_"))
        *at++ = c;
    at = AppendDecimal(at, pathId);
    *at++ = '_';
    at = AppendDecimal(at, targetId);
    *at++ = '_';
    at = AppendDecimal(at, lun);
    *at = '\0';
}

} // namespace Qvt
