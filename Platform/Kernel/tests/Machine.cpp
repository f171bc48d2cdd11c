#include "Platform/Kernel/tests/Machine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Kernel/UserEvent.h"
#include "Platform/Kernel/ZwRegistry.h"
#include "Platform/Registry/RegKey.h"

namespace Nt::test {
namespace {

// Upper bound on port ticks Execute waits on a manual clock; a request still pending after that
// fails the test and yields an empty SrbResult.
constexpr uint32_t kMaximumTicks = 10000;

// Takes a mutable string so Buffer can point into text.data() without a cast; text must outlive
// the result. Lengths are in bytes and MaximumLength counts the terminator: a 5-unit text gives
// Length 10, MaximumLength 12.
UNICODE_STRING Counted(std::u16string& text)
{
    UNICODE_STRING counted;
    counted.Buffer = text.data();
    counted.Length = static_cast<USHORT>(text.size() * 2);
    counted.MaximumLength = static_cast<USHORT>(text.size() * 2 + 2);
    return counted;
}

// Keeps only the low byte of each UTF-16 unit, so ASCII service names come through unchanged for
// the narrow registry API.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// MachinePlatform's destructor is protected, so the default platform is an unnamed subclass with
// every hook at its no-op default; one static instance serves every machine given no platform.
MachinePlatform& NtPlatform()
{
    static class : public MachinePlatform {} nt;
    return nt;
}

} // namespace

// cdbLength records the full count given, but at most kMaximumCdbLength bytes are copied, so a
// longer list leaves a claimed length above the bytes stored.
Srb Srb::Scsi(UCHAR target, std::initializer_list<UCHAR> cdb)
{
    Srb srb;
    srb.mRequest.targetId = target;
    srb.mRequest.cdbLength = static_cast<UCHAR>(cdb.size());
    std::copy_n(cdb.begin(), std::min<size_t>(cdb.size(), kMaximumCdbLength), srb.mRequest.cdb);
    srb.mRequest.senseLength = 18;
    return srb;
}

// No CDB is set, and senseLength keeps SScsiRequest's default instead of Scsi's 18.
Srb Srb::Function(UCHAR function)
{
    Srb srb;
    srb.mRequest.function = function;
    return srb;
}

// Each setter returns *this so calls chain, e.g. Srb::Scsi(0, {...}).Lun(1).In(512).
Srb& Srb::Path(UCHAR pathId)
{
    mRequest.pathId = pathId;
    return *this;
}

Srb& Srb::Target(UCHAR targetId)
{
    mRequest.targetId = targetId;
    return *this;
}

Srb& Srb::Lun(UCHAR lun)
{
    mRequest.lun = lun;
    return *this;
}

// Changes only the recorded length, never the CDB bytes Scsi copied.
Srb& Srb::CdbLength(UCHAR length)
{
    mRequest.cdbLength = length;
    return *this;
}

// Replaces srbFlags outright and the data with `length` zero bytes; length 0 leaves mData empty,
// so Request hands the port a null buffer.
Srb& Srb::In(ULONG length)
{
    mRequest.srbFlags = SRB_FLAGS_DATA_IN;
    mData.assign(length, 0);
    return *this;
}

// Like In, replaces both the flag and any earlier data.
Srb& Srb::Out(std::vector<UCHAR> bytes)
{
    mRequest.srbFlags = SRB_FLAGS_DATA_OUT;
    mData = std::move(bytes);
    return *this;
}

Srb& Srb::Sense(UCHAR length)
{
    mRequest.senseLength = length;
    return *this;
}

Srb& Srb::From(ULONG processId)
{
    mRequest.processId = processId;
    return *this;
}

// The returned data pointer refers to this Srb's mData, so it holds only while this Srb lives and
// mData is unchanged.
Host::SScsiRequest Srb::Request()
{
    Host::SScsiRequest request = mRequest;
    request.data = mData.empty() ? nullptr : mData.data();
    request.dataLength = static_cast<ULONG>(mData.size());
    return request;
}

// The port is given a pointer to mData, this object's own copy, and Finish reads the answer's
// bytes back from it. An unknown port leaves mRequest null, which fails the test; Done then
// reports true and Finish returns an empty result.
PendingSrb::PendingSrb(Srb srb, ULONG port) : mSrb(std::move(srb))
{
    const Host::SScsiRequest request = mSrb.Request();
    mData.assign(static_cast<const UCHAR*>(request.data), static_cast<const UCHAR*>(request.data) + request.dataLength);
    Host::SScsiRequest own = request;
    own.data = mData.empty() ? nullptr : mData.data();
    mRequest = Host::SubmitScsiRequest(port, own);
    EXPECT_NE(mRequest, nullptr) << "no SCSI port " << port;
}

// Moving a vector hands over its heap buffer, so the pointer the port holds into mData stays
// valid; the source's request is nulled so only one destructor finishes it.
PendingSrb::PendingSrb(PendingSrb&& other) noexcept
    : mSrb(std::move(other.mSrb)), mData(std::move(other.mData)), mRequest(std::exchange(other.mRequest, nullptr))
{
}

// A request the test never finished is finished here and its answer dropped, so the port holds
// nothing past this object's life.
PendingSrb::~PendingSrb()
{
    if (mRequest != nullptr)
        Host::FinishScsiRequest(mRequest);
}

// A null request counts as done, so a wait loop on a failed submission ends at once.
bool PendingSrb::Done() const
{
    return mRequest == nullptr || Host::IsScsiRequestDone(mRequest);
}

// Returns zero statuses and no bytes when nothing was submitted or the request is already
// finished.
SrbResult PendingSrb::Finish()
{
    SrbResult result;
    if (mRequest == nullptr)
        return result;
    // exchange nulls mRequest before finishing, so neither a second Finish nor the destructor
    // finishes it again.
    const Host::SScsiAnswer answer = Host::FinishScsiRequest(std::exchange(mRequest, nullptr));
    result.srbStatus = answer.srbStatus;
    result.scsiStatus = answer.scsiStatus;
    result.dataLength = answer.dataLength;
    // Cut to the answer's length but never past the buffer: In(512) answered with dataLength 600
    // gives 512 bytes while dataLength stays 600.
    result.data.assign(mData.begin(), mData.begin() + std::min<size_t>(answer.dataLength, mData.size()));
    result.sense.assign(answer.sense, answer.sense + answer.senseLength);
    return result;
}

// On a manual clock nothing advances by itself: one Settle lets a request that needs no time end,
// then each tick is followed by a Settle. Other clock modes go straight to Finish.
SrbResult Port::Execute(Srb srb) const
{
    PendingSrb pending = Submit(std::move(srb));
    if (Host::ClockMode() == Host::EClockMode::Manual) {
        Settle();
        for (uint32_t tick = 0; !pending.Done() && tick < kMaximumTicks; ++tick) {
            Host::AdvanceClock(Host::kScsiPortTick);
            Settle();
        }
        EXPECT_TRUE(pending.Done()) << "the request did not end within " << kMaximumTicks << " ticks";
        // An unfinished request is left to PendingSrb's destructor to finish.
        if (!pending.Done())
            return SrbResult{};
    }
    return pending.Finish();
}

PendingSrb Port::Submit(Srb srb) const
{
    return PendingSrb(std::move(srb), mNumber);
}

// A null platform selects the shared NT platform; the clock mode is set before anything else runs.
Machine::Machine(Host::EClockMode clock, double speedup, MachinePlatform* platform)
    : mClock(clock), mPlatform(platform != nullptr ? platform : &NtPlatform())
{
    Host::SetClockMode(clock, speedup);
    // A new host: what was volatile is gone, as after a restart.
    EXPECT_EQ(Qvt::Registry::ClearVolatileKeys(), Qvt::Registry::ERegStatus::Success);
}

// The driver is unloaded first, then each fault is lifted, the transfer limits and clock go back
// to their defaults, and the platform resets.
Machine::~Machine()
{
    if (mDriver != nullptr) {
        EXPECT_TRUE(UnloadDriver());
    }
    Host::FailNthPoolAllocation(0);
    Host::FailPoolTag(0);
    Host::ClearCallFaults();
    Host::FailNextScsiPortInitialize(0);
    Host::SetScsiPortTransferLimits(SP_UNINITIALIZED_VALUE, SP_UNINITIALIZED_VALUE);
    Host::SetClockMode(Host::EClockMode::Real);
    mPlatform->Reset();
}

// One port tick per millisecond asked for; the port is looked up once, only the driver's first
// port settles, and with no driver only the clock moves.
void Machine::Advance(ULONGLONG milliseconds)
{
    const ULONG port = mDriver != nullptr ? Host::FirstScsiPortOf(mDriver) : SP_UNINITIALIZED_VALUE;
    for (ULONGLONG i = 0; i < milliseconds; ++i) {
        Host::AdvanceClock(Host::kScsiPortTick);
        if (port != SP_UNINITIALIZED_VALUE)
            Host::SettleScsiPort(port);
    }
}

// Pool blocks and system threads are counted before the service key or driver object exist, and
// UnloadDriver compares against these counts.
NTSTATUS Machine::LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& service)
{
    EXPECT_EQ(mDriver, nullptr) << "a driver is loaded already";
    mPoolBlocks = PoolBlocks();
    mThreads = SystemThreads();
    mRegistryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;

    // The service key exists before the system loads a driver.
    InstallService(service);

    PDRIVER_OBJECT driver = Host::CreateDriverObject(service.c_str());
    // Counted needs a mutable string; registryPath points into this copy, which lives until the
    // method returns.
    std::u16string path = mRegistryPath;
    UNICODE_STRING registryPath = Counted(path);
    NTSTATUS status;
    {
        Host::CProcessScope system(kSystemProcessId);
        mPlatform->EnterDriver();
        status = entry(driver, &registryPath);
        mPlatform->LeaveDriver();
    }
    // Only a successful load keeps the driver object for UnloadDriver and the destructor.
    if (NT_SUCCESS(status)) {
        mDriver = driver;
        return status;
    }
    // A failed load leaves nothing; what the port made is gone already.
    EXPECT_EQ(Host::FirstScsiPortOf(driver), SP_UNINITIALIZED_VALUE) << "a failed load left a port";
    for (PDRIVER_DISPATCH routine : driver->MajorFunction)
        EXPECT_EQ(routine, nullptr) << "a failed load left an entry in the dispatch table";
    EXPECT_EQ(mPlatform->Leftovers(), "") << "a failed load left objects of the system's";
    // Ports are deleted even after the check expected none, so a failing check cannot leave them
    // to the next test.
    Host::DeleteScsiPorts(driver);
    Host::DeleteDriverObject(driver);
    return status;
}

void Machine::InstallService(const std::u16string& service)
{
    Qvt::Registry::CRegKey key;
    EXPECT_EQ(Qvt::Registry::CRegKey::Create(Qvt::Registry::ERegRoot::LocalMachine,
                                             "System\\CurrentControlSet\\Services\\" + Narrow(service), {}, key),
              Qvt::Registry::ERegStatus::Success);
}

testing::AssertionResult Machine::UnloadDriver()
{
    if (mDriver == nullptr)
        return testing::AssertionFailure() << "no driver is loaded";
    // mDriver is cleared first, so the destructor never unloads twice, even when this returns a
    // failure.
    PDRIVER_OBJECT driver = std::exchange(mDriver, nullptr);
    // Ports stop before the unload routine runs, so no request reaches the driver during it.
    Host::StopScsiPorts(driver);
    if (driver->DriverUnload != nullptr) {
        Host::CProcessScope system(kSystemProcessId);
        mPlatform->EnterDriver();
        driver->DriverUnload(driver);
        mPlatform->LeaveDriver();
    }
    testing::AssertionResult result = testing::AssertionSuccess();
    const PDRIVER_DISPATCH control = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    // The device control entry must be null or the port's own dispatch routine; anything else is
    // the driver's hook left behind.
    if (control != nullptr && control != Host::ScsiPortDispatchRoutine(IRP_MJ_DEVICE_CONTROL))
        result = testing::AssertionFailure() << "the driver's control hook is still in its dispatch table";
    const bool unloadable = driver->DriverUnload != nullptr;
    // Ports and driver object go before the counts are taken, so their own blocks are not counted
    // as the driver's.
    Host::DeleteScsiPorts(driver);
    Host::DeleteDriverObject(driver);
    // Without an unload routine the count checks are skipped and only this failure is reported.
    if (!unloadable)
        return testing::AssertionFailure() << "the driver has no unload routine";
    // First, since the system may still be ending threads the driver ended.
    const std::string left = mPlatform->Leftovers();
    // Each later failing check replaces the result, so only the last failure's message is
    // returned; e.g. 10 blocks at load and 12 now reports "2 pool blocks left allocated".
    if (PoolBlocks() != mPoolBlocks)
        result = testing::AssertionFailure() << (PoolBlocks() - mPoolBlocks) << " pool blocks left allocated";
    if (SystemThreads() != mThreads)
        result = testing::AssertionFailure() << (SystemThreads() - mThreads) << " system threads still running";
    if (!left.empty())
        result = testing::AssertionFailure() << left;
    return result;
}

// The handle value as a 32-bit number, the form a user process passes in a request.
uint32_t Machine::RegisterHandle(ULONG processId, int eventFd)
{
    const HANDLE handle = Host::InsertEventHandle(processId, eventFd);
    EXPECT_NE(handle, nullptr) << "no event handle for process " << processId;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// The device is opened per call as processId, for read and write, and closed whatever the control
// returns; empty vectors go as null with length 0. A failed open returns its status with returned
// left at 0.
ControlAnswer Machine::DeviceIoControl(ULONG processId, const std::u16string& name, ULONG code,
                                       const std::vector<UCHAR>& in, std::vector<UCHAR>& out,
                                       const UserBuffers* buffers)
{
    ControlAnswer answer;
    PFILE_OBJECT file = nullptr;
    answer.status = Host::OpenDevice(name.c_str(), GENERIC_READ | GENERIC_WRITE, processId, &file);
    if (!NT_SUCCESS(answer.status))
        return answer;
    answer.status = Host::DeviceIoControl(file, code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                                          out.empty() ? nullptr : out.data(), static_cast<ULONG>(out.size()),
                                          &answer.returned, buffers != nullptr ? buffers->Table() : nullptr);
    Host::CloseDevice(file);
    return answer;
}

// With no driver the test fails and the port number is SP_UNINITIALIZED_VALUE.
Port Machine::FirstPort() const
{
    EXPECT_NE(mDriver, nullptr) << "no driver is loaded";
    return Port(mDriver != nullptr ? Host::FirstScsiPortOf(mDriver) : SP_UNINITIALIZED_VALUE);
}

uint32_t Machine::SystemThreads()
{
    return Host::SystemThreadCount();
}

// True when the key opens for reading; port 2 is looked up as "HARDWARE\DEVICEMAP\Scsi\Scsi Port
// 2".
bool Machine::DeviceMapHasPort(ULONG portNumber)
{
    Qvt::Registry::CRegKey key;
    return Qvt::Registry::CRegKey::Open(Qvt::Registry::ERegRoot::LocalMachine,
                                        "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(portNumber),
                                        Qvt::Registry::ERegAccess::Read, key) == Qvt::Registry::ERegStatus::Success;
}

} // namespace Nt::test
