/*
 * Connects the test side to the driver's image code and to a fake disk unit. Start installs driver
 * parts whose platform factory can create only a fake ASPI layer, then creates the factory
 * singletons; Stop destroys them in reverse order. Start must precede CStack::Open, which makes
 * its stream through the image-factory singleton. A CStack owns the stream and the detached mount
 * info through SImpl, and forwards reads and writes to the stream after setting its position.
 * InstallUnits sets the global disk unit that MountOnDisk and RestoreDisk use and whose registry
 * values SavedValue reads back.
 */
#include "QvtDriver/QvtDriverNT/tests/DriverChainSide.h"

#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/Pool.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/DriverCdromMountInfo.h"
#include "QvtDriver/QvtDriverNT/DriverImageFactory.h"
#include "QvtDriver/QvtDriverNT/CountedString.h"
#include "QvtDriver/QvtDriverNT/DiskUnit.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/DriverPartsNT.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/RegistryStore.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"
#include "QvtDriver/QvtDriverNT/ImageOwner.h"
#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"
#include "QvtDriver/QvtDriverNT/MemDiskStream.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace DriverChain {
namespace {

using Qvt::CErrorState;

// Flattens an error state into its code and system error.
SResult Result(const CErrorState& error)
{
    return {error.ErrorCode(), error.SystemError()};
}

// Set by Start and answered by the fake ASPI layer for every drive letter; 0 makes
// GetBytesPerSector fail with eQvtError_DriverIop after writing 0.
uint32_t gVolumeSectorSize = 512;

// ASPI layer whose only working request is the sector size; all others report the feature
// unavailable.
class CTestAspiLayer : public Qvt::CQvtAspiLayer {
public:
    CErrorState SetChangeEvent(Nt::HANDLE) override { return Unavailable(); }
    CErrorState GetNotice(Qvt::QvtDriverNotice&) override { return Unavailable(); }
    CErrorState ExecuteAspiRequest(Qvt::QvtUserPtr32) override { return Unavailable(); }
    CErrorState GetBytesPerSector(char, uint32_t* bytesPerSector) override
    {
        *bytesPerSector = gVolumeSectorSize;
        return gVolumeSectorSize != 0 ? CErrorState() : CErrorState(Qvt::eQvtError_DriverIop);
    }

private:
    static CErrorState Unavailable() { return CErrorState(Qvt::eQvtError_FeatureUnavailable); }
};

class CTestPlatformFactory : public Qvt::CQvtPlatformFactory {
public:
    CErrorState CreateAdapter(Qvt::CQvtScsiAdapter**) override { return Unavailable(); }
    CErrorState CreateMountService(Qvt::CQvtMountService**) override { return Unavailable(); }
    CErrorState CreateControlHook(Qvt::CQvtControlHook**) override { return Unavailable(); }
    CErrorState CreateAspiLayer(Qvt::CQvtAspiLayer** layer) override { return Make<CTestAspiLayer>(layer); }
    CErrorState CreateBufferMapper(Qvt::CQvtBufferMapper**) override { return Unavailable(); }

private:
    static CErrorState Unavailable() { return CErrorState(Qvt::eQvtError_FeatureUnavailable); }
};

// Stored in the driver parts so a test platform factory is made in place of the real one.
Qvt::CQvtPlatformFactory* NewTestPlatformFactory()
{
    return new CTestPlatformFactory;
}

} // namespace

// Owns the stream and the mount info detached from the import holder.
struct CStack::SImpl {
    Qvt::CQvtDeviceMountInfo* mountInfo = nullptr;
    Qvt::CQvtStream* stream = nullptr;
    Qvt::SQvtImageOwner owner;

    ~SImpl()
    {
        // The stream goes first, before the mount info it was created from.
        delete stream;
        delete mountInfo;
    }
};

SResult Start(uint32_t volumeSectorSize)
{
    // Set before any singleton exists, so the ASPI layer never sees an older value.
    gVolumeSectorSize = volumeSectorSize;
    Qvt::SQvtDriverParts parts;
    parts.newPlatformFactory = &NewTestPlatformFactory;
    // Installed before the factories below are created.
    Qvt::SetDriverParts(parts);
    for (CErrorState (*create)() : {&Qvt::CCommonImpFactoryNT::CreateInstance, &Qvt::CCipherFactory::CreateInstance,
                                    &Qvt::CCompressFactory::CreateInstance,
                                    &Qvt::CQvtDriverImageFactory::CreateInstance,
                                    &Qvt::CQvtPlatformFactory::CreateInstance, &Qvt::CQvtAspiFacade::CreateInstance}) {
        // The first failure tears everything down through Stop and reports that error; the
        // remaining factories are not created.
        if (CErrorState error = create(); error.IsError()) {
            Stop();
            return Result(error);
        }
    }
    return {};
}

void Stop()
{
    // Reverse of the creation order in Start, ending with the driver parts cleared.
    Qvt::CQvtAspiFacade::DestroyInstance();
    Qvt::CQvtPlatformFactory::DestroyInstance();
    Qvt::CQvtDriverImageFactory::DestroyInstance();
    Qvt::CCompressFactory::DestroyInstance();
    Qvt::CCipherFactory::DestroyInstance();
    Qvt::CCommonImpFactoryNT::DestroyInstance();
    Qvt::SetDriverParts({});
}

CStack::CStack(std::unique_ptr<SImpl> impl) : mImpl(std::move(impl)) {}

CStack::~CStack() = default;

// Parses the blob only to report its result and the bytes it used; the holder is then discarded.
SResult CStack::Import(const Bytes& blob, uint32_t& used)
{
    Qvt::CQvtMountInfo holder;
    used = 0;
    const uint8_t empty = 0;
    // An empty blob passes a pointer to a local byte with length 0, so Import never gets a null
    // pointer.
    return Result(holder.Import(blob.empty() ? &empty : blob.data(), static_cast<uint32_t>(blob.size()), used));
}

SResult CStack::Open(const Bytes& blob, const Bytes& key, bool skipOpen, std::unique_ptr<CStack>& stack)
{
    // Cleared first: on every failure below, the caller's stack stays empty.
    stack.reset();
    Qvt::CQvtMountInfo holder;
    uint32_t used = 0;
    const uint8_t empty = 0;
    if (CErrorState error =
            holder.Import(blob.empty() ? &empty : blob.data(), static_cast<uint32_t>(blob.size()), used);
        error.IsError())
        return Result(error);
    auto impl = std::make_unique<SImpl>();
    Qvt::CQvtStream* stream = nullptr;
    // An empty key is passed as null with length 0.
    if (CErrorState error = Qvt::CQvtDriverImageFactory::Instance()->CreateImageStream(
            key.empty() ? nullptr : key.data(), static_cast<uint32_t>(key.size()), holder.DeviceMountInfo(),
            skipOpen, &stream);
        error.IsError())
        return Result(error);
    impl->stream = stream;
    // Taken out of the holder so it outlives the holder; from here SImpl deletes both it and the
    // stream if a later step fails.
    impl->mountInfo = holder.DetachMountInfo();
    // With skipOpen the owner is not captured; Restore imports it from a saved record instead.
    if (!skipOpen) {
        if (CErrorState error = Qvt::CaptureImageOwner(impl->owner); error.IsError())
            return Result(error);
    }
    stack.reset(new CStack(std::move(impl)));
    return {};
}

// Runs Open inside the impersonation of the given process and carries its result out as an error
// state and back.
SResult CStack::OpenAs(uint32_t processId, const Bytes& blob, const Bytes& key, std::unique_ptr<CStack>& stack)
{
    Qvt::CQvtImpersonationContext context;
    return Result(context.RunImpersonated(processId, [&] {
        const SResult result = Open(blob, key, false, stack);
        return CErrorState(result.code, result.system);
    }));
}

// Opens without opening the image files, then fills the owner from the record; an empty record
// leaves the owner as it was, and a bad record drops the stack.
SResult CStack::Restore(const Bytes& blob, const Bytes& ownerRecord, std::unique_ptr<CStack>& stack)
{
    if (const SResult opened = Open(blob, {}, true, stack); !opened.Ok())
        return opened;
    if (ownerRecord.empty())
        return {};
    const SResult owner = Result(Qvt::ImportImageOwner(ownerRecord.data(), static_cast<uint32_t>(ownerRecord.size()),
                                                       stack->mImpl->owner));
    if (!owner.Ok())
        stack.reset();
    return owner;
}

SResult CStack::OpenFilesFor(uint32_t requesterProcessId)
{
    return Result(Qvt::OpenImageFilesAs(mImpl->mountInfo, mImpl->owner, requesterProcessId));
}

// Empty when the owner was never set or its export fails.
Bytes CStack::OwnerRecord() const
{
    if (!mImpl->owner.known)
        return {};
    Qvt::CArray<uint8_t, 1> record;
    uint32_t length = 0;
    if (Qvt::ExportImageOwner(mImpl->owner, record, length).IsError())
        return {};
    return Bytes(record.Data(), record.Data() + length);
}

SResult CStack::OpenFiles()
{
    return Result(Qvt::OpenImageFiles(mImpl->mountInfo, Qvt::ImageFilesMode(mImpl->mountInfo)));
}

bool CStack::ControlFileOpen() const
{
    return mImpl->mountInfo->FileObject().IsOpened();
}

bool CStack::CompressIndexLoaded() const
{
    // The static_cast runs only after the type check says it is a CD image mount info.
    return mImpl->mountInfo->IsFileCdromImageType() &&
           static_cast<Qvt::CQvtDriverCdromMountInfo*>(mImpl->mountInfo)->CompressIndexLoaded();
}

uint64_t CStack::Length() const
{
    return mImpl->stream->Length();
}

SResult CStack::Read(uint64_t position, uint32_t length, uint8_t* out)
{
    // Position and read share the stream's state, so the two steps must stay together.
    mImpl->stream->SetPosition(position);
    return Result(mImpl->stream->Read(length, out));
}

SResult CStack::Write(uint64_t position, const uint8_t* data, uint32_t length)
{
    mImpl->stream->SetPosition(position);
    return Result(mImpl->stream->Write(length, data));
}

// Raises IRQL to DISPATCH_LEVEL around the read and restores the previous level, so a test sees
// what the stream reports at that level.
SResult CStack::ReadAtDispatchLevel(uint64_t position, uint32_t length, uint8_t* out)
{
    Nt::KIRQL old;
    Nt::KeRaiseIrql(Nt::DISPATCH_LEVEL, &old);
    const SResult result = Read(position, length, out);
    Nt::KeLowerIrql(old);
    return result;
}

// Empty when Export fails or writes a different size than GetSizeForExport promised.
Bytes CStack::Export() const
{
    Bytes blob(mImpl->mountInfo->GetSizeForExport());
    uint32_t used = 0;
    if (mImpl->mountInfo->Export(blob.data(), static_cast<uint32_t>(blob.size()), used).IsError() ||
        used != blob.size())
        return {};
    return blob;
}

SResult CStack::FormatMemDisk(uint32_t fileSystemChoice)
{
    return Result(Qvt::FormatMemDisk(mImpl->stream, fileSystemChoice));
}

// Counts the pool allocations made while constructing a memory-disk stream of the given size; the
// stream is destroyed on return.
SResult MakeMemDiskStream(uint64_t size, bool paged, uint64_t& allocations)
{
    Qvt::CQvtMemDiskMountInfo mountInfo;
    mountInfo.SetTotalOrigionDataSize(size);
    mountInfo.SetPageableMemory(paged);
    const uint64_t before = Nt::Host::TotalPoolUsage().allocations;
    Qvt::CQvtMemDiskStream stream(&mountInfo);
    allocations = Nt::Host::TotalPoolUsage().allocations - before;
    return Result(stream.ErrorState());
}

} // namespace DriverChain

namespace DriverChain {
namespace {

// Set by the fake world's makeUnits and cleared by UninstallUnits.
Qvt::CQvtDiskUnit* gDisk = nullptr;

// "Device_00_TT_00" under the driver's Parameters key.
Bytes SavedValue(const Nt::WCHAR* name, uint8_t target = kDiskTarget)
{
    // Characters 11 and 12 take the two target digits, e.g. target 5 gives "\Device_00_05_00".
    char key[] = "\\Device_00_00_00";
    key[11] = static_cast<char>('0' + target / 10);
    key[12] = static_cast<char>('0' + target % 10);
    Qvt::CQvtCountedString path;
    // Targets above 99 have no two-digit name; a missing Parameters path or a failed load also
    // yields an empty result.
    if (target > 99 || Qvt::ParametersPath() == nullptr || path.Assign(Qvt::ParametersPath()->View()).IsError() ||
        path.AppendAnsi(key).IsError())
        return {};
    Qvt::CQvtRegistryStore store(path.View());
    Qvt::CArray<uint8_t, 1> payload;
    uint32_t length = 0;
    if (store.IsError() || store.LoadBlob(name, payload, length).IsError())
        return {};
    return Bytes(payload.Data(), payload.Data() + length);
}

} // namespace

void InstallUnits()
{
    Qvt::test::FakeWorld& world = Qvt::test::FakeWorld::Install();
    world.makeUnits = [](Qvt::test::FakeWorld& made) {
        // The disk unit is created at kDiskTarget with address (0, kDiskTarget, 0).
        gDisk = &made.Own(kDiskTarget, std::make_unique<Qvt::CQvtDiskUnit>());
        gDisk->SetAddress(0, kDiskTarget, 0);
    };
    // Starts from the current parts and replaces only the image-factory hooks.
    Qvt::SQvtDriverParts parts = Qvt::DriverParts();
    parts.createImageFactory = &Qvt::CreateDriverImageFactory;
    parts.destroyImageFactory = &Qvt::DestroyDriverImageFactory;
    Qvt::SetDriverParts(parts);
}

void UninstallUnits()
{
    gDisk = nullptr;
    Qvt::test::FakeWorld::Uninstall();
}

void* DriverEntryPoint()
{
    return reinterpret_cast<void*>(&Qvt::DriverEntry);
}

void InstallOwnPieces()
{
    // The driver's own NT parts, in place of any test parts.
    Qvt::SetDriverParts(Qvt::NtDriverParts());
}

void UninstallOwnPieces()
{
    Qvt::SetDriverParts({});
}

Bytes SavedUnitValue(uint8_t target, const char16_t* name)
{
    return SavedValue(name, target);
}

uint32_t ListedTimerNodes()
{
    Qvt::CQvtTimerList* list = Qvt::CQvtTimerList::Instance();
    // 0 while no timer list exists.
    return list != nullptr ? list->Count() : 0;
}

SResult OpenImageChain(const Bytes& blob, const Bytes& key, bool skipOpen)
{
    Qvt::CQvtMedium* medium = nullptr;
    const CErrorState error = Qvt::OpenImageChain(key.empty() ? nullptr : key.data(), static_cast<uint32_t>(key.size()),
                                                  blob.empty() ? nullptr : blob.data(),
                                                  static_cast<uint32_t>(blob.size()), &medium, skipOpen);
    // An error must come without a medium and success with one; any mismatch is reported as
    // eQvtError_Unknown with system error 1.
    if (error.IsError() != (medium == nullptr))
        return {Qvt::eQvtError_Unknown, 1};
    // The medium is only checked, never kept.
    delete medium;
    return Result(error);
}

SResult MountOnDisk(const Bytes& blob, const Bytes& key, bool save, uint32_t processId)
{
    // The Parameters key, which the saved unit list would have made.
    if (CErrorState error = Qvt::CQvtRegistryStore(Qvt::ParametersPath()->View()).ErrorState(); error.IsError())
        return Result(error);
    // The medium is deleted here only when AttachMedium refuses it.
    auto mount = [&] {
        Qvt::CQvtMedium* medium = nullptr;
        CErrorState error =
            Qvt::OpenImageChain(key.empty() ? nullptr : key.data(), static_cast<uint32_t>(key.size()), blob.data(),
                                static_cast<uint32_t>(blob.size()), &medium, false);
        if (error.IsntError()) {
            error = gDisk->AttachMedium(medium, save);
            if (error.IsError())
                delete medium;
        }
        return error;
    };
    // Process id 0 mounts without impersonation.
    if (processId == 0)
        return Result(mount());
    Qvt::CQvtImpersonationContext context;
    return Result(context.RunImpersonated(processId, mount));
}

SResult RestoreDisk()
{
    return Result(gDisk->RestoreImageInfo());
}

// The disk target's saved ImageInfo value; SavedImageOwner below reads ImageOwner from the same
// key.
Bytes SavedImageInfo()
{
    return SavedValue(u"ImageInfo");
}

Bytes SavedImageOwner()
{
    return SavedValue(u"ImageOwner");
}

} // namespace DriverChain
