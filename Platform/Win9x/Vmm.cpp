// The VMM's version, system time and formatted print, the call log and planted failures of
// its services, and the host's view of the whole stand-in (Win9xHost.h).
#include "Platform/Win9x/Vmm.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "Platform/Kernel/KernelClock.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

// The default that ResetVmm restores; Host::SetVmmVersion can replace it at any time.
constexpr uint16_t kDefaultVmmVersion = 0x040A;

// Atomic because the host may set it while ring-0 threads are reading it through Get_VMM_Version.
std::atomic<uint16_t> gVmmVersion{kDefaultVmmVersion};

struct SVmmLog {
    std::mutex mutex;
    std::vector<Host::SVmmCall> calls;
    std::vector<std::string> faults;
};

SVmmLog& Log()
{
    static SVmmLog* log = new SVmmLog; // lives as long as any thread may call a service
    return *log;
}

} // namespace

uint16_t Get_VMM_Version()
{
    RequireRing0("Get_VMM_Version");
    return gVmmVersion.load();
}

// Divides the 100 ns interrupt time by 10000 to get milliseconds: 25,000,000 units (2.5 s) give
// 2500. The cast keeps only the low 32 bits, so the count wraps.
uint32_t Get_System_Time()
{
    RequireRing0("Get_System_Time");
    // Interrupt time counts 100 ns units from the kernel's start.
    return static_cast<uint32_t>(Nt::KeQueryInterruptTime() / 10000);
}

int _Sprintf(char* buffer, const char* format, ...)
{
    RequireRing0("_Sprintf");
    va_list arguments;
    va_start(arguments, format);
    // vsprintf's count leaves out the terminating zero, and it is negative on an encoding error.
    const int written = std::vsprintf(buffer, format, arguments);
    va_end(arguments);
    return written;
}

namespace detail {

// Entries keep the order in which callers took the mutex, and Host::VmmCalls sees them in that
// order.
void LogVmmCall(const char* service, uint64_t a, uint64_t b, uint64_t c)
{
    SVmmLog& log = Log();
    std::lock_guard lock(log.mutex);
    log.calls.push_back({service, a, b, c});
}

// Consumes only the first planted fault that matches, so planting a service twice fails its next
// two calls. It answers false when none is planted.
bool TakeVmmFault(const char* service)
{
    SVmmLog& log = Log();
    std::lock_guard lock(log.mutex);
    for (auto fault = log.faults.begin(); fault != log.faults.end(); ++fault) {
        if (*fault == service) {
            log.faults.erase(fault);
            return true;
        }
    }
    return false;
}

// Zero counts add nothing. Every entry ends in ", ", so 2 and "semaphores" add "2 semaphores, ".
void AppendCount(std::string& text, uint64_t count, const char* what)
{
    if (count != 0)
        text += std::to_string(count) + " " + what + ", ";
}

void ResetVmm()
{
    gVmmVersion = kDefaultVmmVersion;
    SVmmLog& log = Log();
    std::lock_guard lock(log.mutex);
    log.calls.clear();
    log.faults.clear();
}

} // namespace detail

namespace Host {

void SetVmmVersion(uint16_t version)
{
    gVmmVersion = version;
}

// Answers a copy taken under the lock, so the caller can inspect it while threads keep logging.
std::vector<SVmmCall> VmmCalls()
{
    SVmmLog& log = Log();
    std::lock_guard lock(log.mutex);
    return log.calls;
}

void ClearVmmCalls()
{
    SVmmLog& log = Log();
    std::lock_guard lock(log.mutex);
    log.calls.clear();
}

void FailNextVmmCall(const std::string& service)
{
    SVmmLog& log = Log();
    std::lock_guard lock(log.mutex);
    log.faults.push_back(service);
}

std::string Leftovers()
{
    std::string text;
    detail::ThreadLeftovers(text);
    detail::SemaphoreLeftovers(text);
    detail::PageLockLeftovers(text);
    detail::FileLeftovers(text);
    detail::HookLeftovers(text);
    detail::VxdLeftovers(text);
    // Drops the last entry's ", ": "2 semaphores, 1 page locks, " becomes "2 semaphores, 1 page
    // locks". With nothing left over, it answers an empty string.
    if (!text.empty())
        text.resize(text.size() - 2);
    return text;
}

void Reset()
{
    // ResetThreads waits for ring-0 threads that have ended to be gone before the other state is
    // cleared.
    detail::ResetThreads();
    detail::ResetSemaphores();
    detail::ResetPageLocks();
    detail::ResetFiles();
    detail::ResetHooks();
    detail::ResetVolumes();
    detail::ResetIos();
    detail::ResetVxd();
    detail::ResetVmm();
}

} // namespace Host
} // namespace W9x
