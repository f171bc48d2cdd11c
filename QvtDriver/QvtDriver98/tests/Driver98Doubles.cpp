/*
 * Replaces chosen parts of the Windows 9x driver build with test doubles whose outcomes come from
 * one shared SDoubles98 record, gDoubles. InstallDoubles98 resets that record and the saved hook,
 * takes the build's own parts, swaps in lambdas for the image factory, platform factory, hook
 * context and unload hook, and installs them with SetDriver98Parts. UninstallDoubles98 installs
 * empty parts again. CPlanted wraps each piece the planting factory makes, so a planted
 * construction or Initialize error takes effect around the real base class. The hook context's
 * double puts PassOn on the IFS manager's chain and keeps the hook below it in gBelowHook until it
 * is removed.
 */
#include "QvtDriver/QvtDriver98/tests/Driver98Doubles.h"

#include <stdexcept>

#include "Platform/Win9x/Ifs.h"
#include "QvtDriver/QvtDriver98/BufferMapper9x.h"
#include "QvtDriver/QvtDriver98/DriverParts98.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext.h"
#include "QvtDriver/QvtDriver98/MountService9x.h"
#include "QvtDriver/QvtDriver98/PlatformFactory9x.h"
#include "QvtDriver/QvtDriver98/ScsiAdapter9x.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/ControlHook.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"

namespace Qvt::test {
namespace {

// The one record every double reads its planted outcomes from and writes what it did into; tests
// reach it by reference through InstallDoubles98 and Doubles98.
SDoubles98 gDoubles;
// The hook IFSMgr_InstallFileSystemApiHook returned when PassOn went on the chain; PassOn forwards
// to it, and it is non-null exactly while the double's hook is installed.
W9x::ppIFSFileHookFunc gBelowHook = nullptr;

template <EPiece98 kPiece, class Base>
class CPlanted : public Base {
public:
    CPlanted()
    {
        // A piece whose base constructor already failed keeps that error; only a base that built
        // without error takes the planted construction error.
        if (this->IsntError())
            this->SetErrorState(gDoubles.Construction(kPiece));
    }
    CErrorState Initialize() override
    {
        // A planted error returns before Base::Initialize, so the real start never runs for that
        // piece.
        const CErrorState planted = gDoubles.Initialization(kPiece);
        return planted.IsError() ? planted : Base::Initialize();
    }
};

class CControlHookDouble : public CPlanted<EPiece98::ControlHook, CQvtControlHook> {
public:
    CErrorState InstallHook() override
    {
        // Records success only; the base InstallHook is never called, so no real control hook is
        // put in place.
        gDoubles.controlInstalled = gDoubles.controlInstall.IsntError();
        return gDoubles.controlInstall;
    }
    void CompleteRequest(Nt::PIRP) override {}
};

// A layer that knows no device of the system: data files get 512-byte
// sectors.
class CAspiLayerDouble : public CPlanted<EPiece98::AspiLayer, CQvtAspiLayer> {
public:
    CErrorState SetChangeEvent(Nt::HANDLE) override { return {}; }
    CErrorState ExecuteAspiRequest(QvtUserPtr32) override { return {}; }
};

int PassOn(W9x::pIFSFunc fsd, int function, int drive, int resourceType, int codePage, W9x::pioreq request)
{
    // Passes every call through unchanged; it dereferences gBelowHook, so it may run only while
    // the hook is installed.
    return (*gBelowHook)(fsd, function, drive, resourceType, codePage, request);
}

class CHookContextDouble : public CPlanted<EPiece98::HookContext, CQvtFileSystemHookContext> {
public:
    ~CHookContextDouble() override { RemoveHook(); }

    CErrorState InstallHook() override
    {
        // A planted error returns before the chain is touched, leaving gBelowHook null.
        if (gDoubles.hookInstall.IsError())
            return gDoubles.hookInstall;
        gBelowHook = W9x::IFSMgr_InstallFileSystemApiHook(&PassOn);
        return gBelowHook != nullptr ? CErrorState() : CErrorState(eQvtError_DriverIop);
    }
    void RemoveHook() override
    {
        // Makes removal idempotent: the destructor calls RemoveHook again after an explicit
        // removal, and hooksRemoved then counts each real removal once.
        if (gBelowHook == nullptr)
            return;
        W9x::IFSMgr_RemoveFileSystemApiHook(&PassOn);
        gBelowHook = nullptr;
        ++gDoubles.hooksRemoved;
    }
};

class CPlantingFactory : public CQvtPlatformFactory9x {
public:
    CErrorState CreateAdapter(CQvtScsiAdapter** adapter) override
    {
        return Make<CPlanted<EPiece98::Adapter, CQvtScsiAdapter9x>>(adapter);
    }
    CErrorState CreateMountService(CQvtMountService** service) override
    {
        return Make<CPlanted<EPiece98::MountService, CQvtMountService9x>>(service);
    }
    CErrorState CreateControlHook(CQvtControlHook** hook) override { return Make<CControlHookDouble>(hook); }
    CErrorState CreateAspiLayer(CQvtAspiLayer** layer) override { return Make<CAspiLayerDouble>(layer); }
    CErrorState CreateBufferMapper(CQvtBufferMapper** mapper) override
    {
        // Throws out of the factory instead of answering an error, so the load must handle an
        // exception; the entry test expects STATUS_DRIVER_INTERNAL_ERROR for it.
        if (gDoubles.throwInMapper)
            throw std::runtime_error("a planted exception");
        return Make<CPlanted<EPiece98::BufferMapper, CQvtBufferMapper9x>>(mapper);
    }
};

} // namespace

SDoubles98& InstallDoubles98()
{
    // Both are reset on each call, so a test calling InstallDoubles98 per case starts from a plan
    // with nothing planted.
    gDoubles = SDoubles98{};
    gBelowHook = nullptr;
    // Parts not replaced below stay the build's own.
    SQvtDriver98Parts parts = Driver98Parts();
    parts.createImageFactory = [] {
        // The lambdas read gDoubles when the driver calls them, so plants made after installation
        // still count.
        return gDoubles.imageFactory.IsError() ? gDoubles.imageFactory : CreateDriverImageFactory();
    };
    parts.newPlatformFactory = []() -> CQvtPlatformFactory* {
        // A null factory stands for no memory; the entry test expects eQvtError_OutOfMemory for
        // it.
        return gDoubles.platformFactory ? new CPlantingFactory : nullptr;
    };
    parts.newFileSystemHookContext = []() -> CQvtFileSystemHookContext* { return new CHookContextDouble; };
    parts.installUnloadHook = [] {
        // The flag is set only when the planted answer is no error; removeUnloadHook clears it.
        gDoubles.unloadHookInstalled = gDoubles.unloadHookInstall.IsntError();
        return gDoubles.unloadHookInstall;
    };
    parts.removeUnloadHook = [] { gDoubles.unloadHookInstalled = false; };
    SetDriver98Parts(parts);
    return gDoubles;
}

SDoubles98& Doubles98()
{
    return gDoubles;
}

void UninstallDoubles98()
{
    SetDriver98Parts({});
}

bool FileSystemHookInstalled()
{
    return gBelowHook != nullptr;
}

} // namespace Qvt::test
