// The SCSI port's cost per request: one request block through the port's
// queue, the miniport's start-I/O and the completion back to the waiting
// sender, against the same miniport's start-I/O called directly.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "bench/BenchStateRoot.h"

namespace {

using namespace Nt;

// Through the port the miniport completes each request; called directly
// it only does its work.
bool gThroughPort = true;

BOOLEAN StartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    srb->ScsiStatus = SCSISTAT_GOOD;
    if (gThroughPort) {
        ScsiPortNotification(RequestComplete, extension, srb);
        ScsiPortNotification(NextRequest, extension);
    }
    return TRUE;
}

ULONG FindAdapter(PVOID, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION, PBOOLEAN again)
{
    *again = FALSE;
    return SP_RETURN_FOUND;
}

BOOLEAN Initialize(PVOID)
{
    return TRUE;
}

// A state root of its own and one registered adapter, gone at exit.
class CBenchPort {
public:
    CBenchPort()
    {
        mDriver = Host::CreateDriverObject(u"qvtbench");
        HW_INITIALIZATION_DATA data{};
        data.HwInitializationDataSize = sizeof data;
        data.HwInitialize = &Initialize;
        data.HwStartIo = &StartIo;
        data.HwFindAdapter = &FindAdapter;
        data.DeviceExtensionSize = sizeof(void*);
        data.SrbExtensionSize = 36;
        if (ScsiPortInitialize(mDriver, nullptr, &data, nullptr) != 0)
            std::abort();
        mNumber = Host::FirstScsiPortOf(mDriver);
    }
    ~CBenchPort()
    {
        Host::StopScsiPorts(mDriver);
        Host::DeleteScsiPorts(mDriver);
        Host::DeleteDriverObject(mDriver);
    }
    ULONG Number() const { return mNumber; }

private:
    Qvt::bench::CBenchStateRoot mRoot;
    PDRIVER_OBJECT mDriver = nullptr;
    ULONG mNumber = 0;
};

const CBenchPort& Port()
{
    static const CBenchPort port;
    return port;
}

Host::SScsiRequest TestUnitReady()
{
    Host::SScsiRequest request;
    request.cdbLength = 6;
    request.senseLength = 18;
    return request;
}

void RequestThroughPort(benchmark::State& state)
{
    const ULONG port = Port().Number();
    gThroughPort = true;
    const Host::SScsiRequest request = TestUnitReady();
    for (auto _ : state) {
        const Host::SScsiAnswer answer = Host::FinishScsiRequest(Host::SubmitScsiRequest(port, request));
        if (answer.srbStatus != SRB_STATUS_SUCCESS)
            state.SkipWithError("request failed");
    }
}
BENCHMARK(RequestThroughPort);

void DirectStartIo(benchmark::State& state)
{
    gThroughPort = false;
    SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof srb;
    srb.CdbLength = 6;
    void* extension = nullptr;
    for (auto _ : state) {
        srb.SrbStatus = SRB_STATUS_PENDING;
        benchmark::DoNotOptimize(StartIo(&extension, &srb));
        benchmark::DoNotOptimize(srb.SrbStatus);
    }
}
BENCHMARK(DirectStartIo);

} // namespace
