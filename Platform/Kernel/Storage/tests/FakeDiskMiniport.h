// A small miniport of removable units held in memory, for the storage
// stack's tests: disks (type 0) and CD/DVD units (type 5) that answer
// INQUIRY, TEST UNIT READY, REQUEST SENSE, READ CAPACITY, READ(10),
// WRITE(10), START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL and GET EVENT
// STATUS NOTIFICATION as a unit of the system does, with a unit attention
// after each medium change, and take SRB_FUNCTION_FLUSH. A target without a
// unit answers selection time-out; a test can make a target's next command
// (or flush) end with another SRB status, and ask for a bus change at the
// next timer tick.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/Kernel/ScsiPort.h"

namespace Nt::test {

struct SFakeUnit {
    bool exists = false;
    UCHAR type = 0;
    ULONG blockLength = 512;
    std::vector<UCHAR> medium; // empty: no medium
    bool loaded = false;       // the medium is in the drive
    bool attention = false;
    bool mediaEvent = false;
    uint32_t prevent = 0;
    UCHAR nextSrbStatus = 0; // when set, the next command ends with it
    uint32_t flushes = 0;    // SRB_FUNCTION_FLUSH requests answered
    // A READ or WRITE that reaches this block ends with a medium error,
    // moving nothing.
    ULONG failingBlock = ~ULONG{0};
    // The READs and WRITEs the unit ran (opcode, first block) and its
    // flushes (SYNCHRONIZE CACHE's opcode, 0), in the order they came.
    std::vector<std::pair<UCHAR, ULONG>> ran;
};

struct FakeDiskMiniport {
    std::array<SFakeUnit, 32> units{};
    ULONG maximumTransferLength = 0x10000;
    ULONG alignmentMask = 0;
    bool busChangeWanted = false;
    ULONG largestTransfer = 0; // the longest data transfer a command asked for
    uint32_t commands = 0;     // commands answered, read with Commands()

    uint32_t Commands() const { return __atomic_load_n(&commands, __ATOMIC_ACQUIRE); }

    // Puts a medium into a unit (loaded, with a unit attention).
    void Insert(UCHAR target, std::vector<UCHAR> medium);
    void Remove(UCHAR target);

    static FakeDiskMiniport& Reset();
    static FakeDiskMiniport& Current();
    static NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
};

} // namespace Nt::test
