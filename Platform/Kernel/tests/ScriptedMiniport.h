// A miniport whose answers each test scripts, target by target: at once,
// from its timer some ticks later, BUSY a number of times first, or not at
// all (no device). It records every start-I/O call, so that the tests can
// see what the port handed it and when.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/ScsiPort.h"

namespace Nt::test {

struct SScriptedTarget {
    enum class EAnswer : uint8_t { NoDevice, Now, FromTimer };
    EAnswer answer = EAnswer::NoDevice;
    uint32_t timerTicks = 1; // FromTimer: completed after this many ticks
    uint32_t busyTimes = 0;  // answered BUSY this often first
};

struct SStartIoCall {
    UCHAR function;
    UCHAR targetId;
    UCHAR lun;
    ULONG processId;
    KIRQL irql;
    bool extensionPoisoned; // every byte of the extension still the port's poison
    std::vector<UCHAR> data; // an IO_CONTROL request's buffer
};

struct ScriptedMiniport {
    static constexpr ULONG kExtensionSize = 24;
    static constexpr UCHAR kPoison = 0xCC;

    // The script, set before the load.
    std::array<SScriptedTarget, 32> targets{};
    ULONG initializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    ULONG findAnswer = SP_RETURN_FOUND;
    BOOLEAN initializeAnswer = TRUE;
    ULONG maximumTransferLength = 0x10000;
    bool tickEveryMillisecond = true; // the timer is armed from HwInitialize on
    // In place of the scripted answer, when set: start-I/O's whole work.
    void (*startIo)(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb) = nullptr;

    // What happened, read by the tests once the port has settled.
    PDRIVER_OBJECT driver = nullptr;
    PVOID deviceExtension = nullptr;
    uint32_t findCalls = 0;
    KIRQL findIrql = HIGH_LEVEL;
    KIRQL timerIrql = PASSIVE_LEVEL;
    uint32_t initializeCalls = 0;
    PDRIVER_DISPATCH deviceControlAtFind = nullptr;
    PDRIVER_DISPATCH deviceControlAfterInit = nullptr; // once ScsiPortInitialize returned
    std::vector<SStartIoCall> starts;
    uint32_t timerCalls = 0;
    // Set by a test: the next tick reports a bus change.
    bool busChangeWanted = false;
    uint32_t busChanges = 0;

    // Requests waiting for the timer: SRB and ticks left.
    std::vector<std::pair<PSCSI_REQUEST_BLOCK, uint32_t>> waiting;
    std::array<uint32_t, 32> busyLeft{};

    static ScriptedMiniport& Current();
    // Starts a new script (the one of the test before is gone).
    static ScriptedMiniport& Reset();
    static NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
};

} // namespace Nt::test
