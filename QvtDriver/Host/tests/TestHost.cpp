// The driver host with the driver whose unit table, mount service and CD
// units are doubles: scripted units answer QueryDevice and ListDevices,
// queued commands complete on the doubles' worker, and the ASPI
// pass-through posts a play notice and signals the notify event, as a
// virtual CD unit does when it receives PLAY AUDIO. Test options:
//   --clock-speedup X   runs the kernel clock X times as fast
//   --hold-worker       the worker waits before each item until SIGUSR1
//                       (SIGUSR2 holds it again)
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Host/DriverHost.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/UserMemory.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/tests/ControlFakes.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt::test {
namespace {

// The notice a CD unit posts for PLAY AUDIO, and the status byte of the
// ASPI request block that says the request is done.
constexpr QvtDriverNotice kPlayNotice{MakeUnitAddress(0, 1, 0), kQvtNoticePlay, 150, 75};
constexpr uint8_t kAspiStatusDone = 1;

class CTestHostAspiLayer : public CQvtAspiLayer {
public:
    ~CTestHostAspiLayer() override { Release(); }

    CErrorState SetChangeEvent(Nt::HANDLE event) override
    {
        Release();
        if (event == nullptr)
            return {};
        Nt::PVOID object = nullptr;
        const Nt::NTSTATUS status = Nt::ObReferenceObjectByHandle(event, Nt::SYNCHRONIZE, *Nt::ExEventObjectType,
                                                                  Nt::UserMode, &object, nullptr);
        if (!Nt::NT_SUCCESS(status))
            return CErrorState(eQvtError_DriverObject, static_cast<uint32_t>(status));
        mEvent = static_cast<Nt::PKEVENT>(object);
        return {};
    }
    CErrorState GetNotice(QvtDriverNotice& notice) override
    {
        notice = mNotice;
        mNotice = QvtDriverNotice{mNotice.address, kQvtNoticeNone, 0, 0};
        return {};
    }
    CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) override
    {
        uint8_t head[2];
        if (!Nt::NT_SUCCESS(Nt::ReadUserMemory(head, Nt::UserAddress(requestBlock), sizeof head)))
            return CErrorState(eQvtError_MemoryOperation);
        head[1] = kAspiStatusDone;
        if (!Nt::NT_SUCCESS(Nt::WriteUserMemory(Nt::UserAddress(requestBlock), head, sizeof head)))
            return CErrorState(eQvtError_MemoryOperation);
        mNotice = kPlayNotice;
        if (mEvent != nullptr)
            Nt::KeSetEvent(mEvent, 0, Nt::FALSE);
        return {};
    }

private:
    void Release()
    {
        if (mEvent != nullptr)
            Nt::ObDereferenceObject(std::exchange(mEvent, nullptr));
    }

    Nt::PKEVENT mEvent = nullptr;
    QvtDriverNotice mNotice;
};

void ScriptUnits(ControlWorld& world)
{
    world.units = {
        {MakeUnitAddress(0, 0, 0), kQvtUnitKindDisk, true, true, "Z:\\images\\disk.qvt"},
        {MakeUnitAddress(0, 1, 0), kQvtUnitKindCd, true, true, "Z:\\images\\cd.qvt"},
        {MakeUnitAddress(0, 2, 0), kQvtUnitKindDisk, false, false, ""},
    };
}

// SIGUSR1 opens the worker's gate, SIGUSR2 shuts it.
void RelayGateSignals(ControlWorld& world)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([&world, set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0)
                world.SetGate(signal == SIGUSR1);
        }
    }).detach();
}

} // namespace
} // namespace Qvt::test

int main(int argc, char** argv)
{
    using namespace Qvt::test;
    Nt::Host::SDriverHostOptions options;
    options.entry = &Qvt::DriverEntry;
    std::vector<char*> rest;
    bool hold = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--clock-speedup") == 0 && i + 1 < argc)
            options.clockSpeedup = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--hold-worker") == 0)
            hold = true;
        else
            rest.push_back(argv[i]);
    }
    options.prepare = [hold] {
        ControlWorld& world = ControlWorld::Install();
        ScriptUnits(world);
        FakeWorld::Current().newAspiLayer = []() -> Qvt::CQvtAspiLayer* { return new CTestHostAspiLayer; };
        world.SetGate(!hold);
        RelayGateSignals(world);
    };
    return Nt::Host::DriverHostMain(static_cast<int>(rest.size()), rest.data(), options);
}
