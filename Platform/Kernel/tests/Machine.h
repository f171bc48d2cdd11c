// The machine a driver's tests run it on: a fresh host (volatile registry
// keys cleared, the driver's service key in place) in the test's own state
// root, the kernel clock in the mode the test asks for, one driver loaded
// and unloaded as the system would, and SCSI requests sent to its port and
// run to their end. Unloading checks what a clean driver leaves behind: no
// pool block, no system thread, no control hook in its dispatch table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/ScsiPort/Testing.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/UserMemory.h"

namespace Nt::test {

// A SCSI request, built up call by call.
class Srb {
public:
    // EXECUTE_SCSI to a target, LUN 0, with the CDB's bytes (its length is
    // their count).
    static Srb Scsi(UCHAR target, std::initializer_list<UCHAR> cdb);
    // Another function, with no CDB.
    static Srb Function(UCHAR function);

    Srb& Path(UCHAR pathId);
    Srb& Target(UCHAR targetId);
    Srb& Lun(UCHAR lun);
    // Claims a CDB length other than the bytes given (for bad lengths).
    Srb& CdbLength(UCHAR length);
    // A data-in transfer of `length` bytes.
    Srb& In(ULONG length);
    // A data-out transfer of these bytes.
    Srb& Out(std::vector<UCHAR> bytes);
    Srb& Sense(UCHAR length);
    // Whose request it is (System by default).
    Srb& From(ULONG processId);

    Host::SScsiRequest Request();

private:
    Host::SScsiRequest mRequest;
    std::vector<UCHAR> mData;
};

struct SrbResult {
    UCHAR srbStatus = 0;
    UCHAR scsiStatus = 0;
    ULONG dataLength = 0;
    std::vector<UCHAR> data; // what came back, dataLength bytes
    std::vector<UCHAR> sense;
};

// A request on its way; Finish waits for it.
class PendingSrb {
public:
    PendingSrb(Srb srb, ULONG port);
    PendingSrb(PendingSrb&& other) noexcept;
    ~PendingSrb();
    PendingSrb(const PendingSrb&) = delete;
    PendingSrb& operator=(const PendingSrb&) = delete;
    PendingSrb& operator=(PendingSrb&&) = delete;

    bool Done() const;
    SrbResult Finish();

private:
    Srb mSrb;
    std::vector<UCHAR> mData;
    Host::CScsiRequest* mRequest = nullptr;
};

class Port {
public:
    explicit Port(ULONG number) : mNumber(number) {}

    ULONG Number() const { return mNumber; }
    // Sends the request and runs the machine until it ends: on a manual
    // clock, tick by tick (at most 10000).
    SrbResult Execute(Srb srb) const;
    PendingSrb Submit(Srb srb) const;
    void Settle() const { Host::SettleScsiPort(mNumber); }
    ULONG Targets() const { return Host::ScsiPortTargets(mNumber); }
    ULONG Rescans() const { return Host::ScsiPortRescans(mNumber); }

private:
    ULONG mNumber;
};

// The user buffers one control request names: each registered buffer's
// token maps straight onto the test's memory.
class UserBuffers {
public:
    uint32_t RegisterBuffer(void* address, ULONG length) { return mTable.Register(address, length); }
    const Host::CUserBufferTable* Table() const { return &mTable; }

private:
    Host::CUserBufferTable mTable;
};

struct ControlAnswer {
    NTSTATUS status = STATUS_PENDING;
    ULONG returned = 0;
};

// The system a machine runs, NT unless a test names another: another
// system's stand-in (Platform/Win9x) says how its driver is entered and
// what of its own objects the driver left.
class MachinePlatform {
public:
    // The driver's entry and unload routines run between these two.
    virtual void EnterDriver() {}
    virtual void LeaveDriver() {}
    // After a failed load or an unload: what of the system's own the
    // driver left behind (empty when nothing).
    virtual std::string Leftovers() { return {}; }
    // When the machine ends: the system's settings back to their defaults.
    virtual void Reset() {}

protected:
    ~MachinePlatform() = default;
};

class Machine {
public:
    static constexpr ULONG kProcessId = 1000; // a user process that sends requests

    explicit Machine(Host::EClockMode clock = Host::EClockMode::Manual, double speedup = 1.0,
                     MachinePlatform* platform = nullptr);
    // Unloads a driver still loaded, and lifts every planted fault.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Manual clock: moves time on one port tick (1 ms) at a time, letting
    // the ports do what each tick makes due.
    void Advance(ULONGLONG milliseconds);

    // Faults for the next load or request (each lifted again by the
    // machine's end).
    void FailNthPoolAllocation(uint32_t nth) { Host::FailNthPoolAllocation(nth); }
    void FailCall(Host::ECall call, uint32_t nth, NTSTATUS status) { Host::FailNthCall(call, nth, status); }
    void FailScsiPortInitialize(ULONG status) { Host::FailNextScsiPortInitialize(status); }

    // Runs the driver's entry as the system loads it: a driver object named
    // after the service, the service key's path, the System process. On
    // failure the driver object goes again; the driver must have left
    // nothing behind.
    NTSTATUS LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& service = u"qvtarken");
    // Makes the key "...\Services\<service>" that a driver's installation
    // makes (LoadDriver makes the one it loads from).
    static void InstallService(const std::u16string& service);
    // Stops the driver's ports, runs its unload routine, takes the ports
    // down and checks that nothing of the driver is left.
    testing::AssertionResult UnloadDriver();

    bool Loaded() const { return mDriver != nullptr; }
    PDRIVER_OBJECT Driver() const { return mDriver; }
    // "\Registry\Machine\System\CurrentControlSet\Services\<service>".
    const std::u16string& RegistryPath() const { return mRegistryPath; }
    // The driver's first port.
    Port FirstPort() const;

    // User processes: one that runs as `credentials`, its end, and an event
    // it hands over by handle (a handle in its own table for the eventfd).
    static ULONG CreateProcess(const Host::SCredentials& credentials) { return Host::CreateProcess(credentials); }
    static void ExitProcess(ULONG processId) { Host::ExitProcess(processId); }
    static uint32_t RegisterHandle(ULONG processId, int eventFd);

    // A buffered control request that `processId` sends to the device `name`
    // names (opened for reading and writing), with `out`'s size as the
    // output length; waits for it.
    static ControlAnswer DeviceIoControl(ULONG processId, const std::u16string& name, ULONG code,
                                         const std::vector<UCHAR>& in, std::vector<UCHAR>& out,
                                         const UserBuffers* buffers = nullptr);

    // What the machine holds outside any driver, for checks that a failed
    // load or an unload left nothing.
    static uint64_t PoolBlocks() { return Host::TotalPoolUsage().blocks; }
    static uint32_t SystemThreads();
    static bool DeviceMapHasPort(ULONG portNumber);

private:
    Host::EClockMode mClock;
    MachinePlatform* mPlatform;
    PDRIVER_OBJECT mDriver = nullptr;
    std::u16string mRegistryPath;
    uint64_t mPoolBlocks = 0;
    uint32_t mThreads = 0;
};

} // namespace Nt::test
