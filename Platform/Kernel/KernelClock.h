// The kernel clock. Interrupt time counts 100 ns units from the kernel's
// start; the tick count advances once per clock tick of 15.625 ms (156250
// units); system time is the wall clock at the kernel's start plus interrupt
// time. Tests choose how the clock runs: with real time, with real time
// scaled by a factor (so that a driver's long delays and time-outs pass
// quickly), or only when stepped. Every wait and delay of the dispatcher
// follows the clock in force.
#pragma once

#include <cstdint>

#include "Platform/Kernel/NtTypes.h"

namespace Nt {

// Units of interrupt time per tick.
inline constexpr ULONG kTimeIncrement = 156250;

void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();
ULONGLONG KeQueryInterruptTime();
void KeQuerySystemTime(PLARGE_INTEGER currentTime);

} // namespace Nt

namespace Nt::Host {

enum class EClockMode : uint8_t {
    Real,   // interrupt time follows the machine's monotonic clock
    Scaled, // interrupt time runs `speedup` times as fast as real time
    Manual  // interrupt time moves only by AdvanceClock
};

// Changes how the clock runs from now on; time never jumps or goes back.
void SetClockMode(EClockMode mode, double speedup = 1.0);
EClockMode ClockMode();

// Manual mode: moves interrupt time on and wakes every wait and delay that
// is then due.
void AdvanceClock(ULONGLONG interval);

// Threads sleeping in a wait with a time-out or in a delay, so that a test
// on a manual clock can step it once a thread has gone to sleep.
uint32_t TimedWaiterCount();
// Threads sleeping in any wait or delay.
uint32_t WaitingThreadCount();

// A clock mode for the life of the object; the clock runs with real time
// again afterwards.
class CScopedClock {
public:
    explicit CScopedClock(EClockMode mode, double speedup = 1.0) { SetClockMode(mode, speedup); }
    ~CScopedClock() { SetClockMode(EClockMode::Real); }
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;
};

} // namespace Nt::Host
