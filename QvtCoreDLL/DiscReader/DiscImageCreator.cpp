/*
 * Copies a physical disc into a new CD image on the creator's worker thread. RunDiscImageCreator
 * opens the thread's own ASPI access and hands it to a TFileCdromImageFromCdromCreatorThread; its
 * Execute locks the tray, sets the read speed and calls Run. Run first prepares everything that
 * needs no image file: names and key, mount info, the disc's sessions from AddDvdSession or
 * AddCdSessions, and the size check. Only then does it claim and open the stream, copy sectors
 * through ReadDvd or ReadCd and CopySectors, flush, and write the control file. ReadCd reads the
 * same parsed sessions that AddCdSessions recorded.
 */
#include "QvtCoreDLL/DiscReader/DiscImageCreator.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/QvtArray.h"
#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/ImageWrite/QvCompressStreamHelper.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageSteps.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "Shared/Image/CdAddress.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtMountInfoHeader.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

constexpr const char* kFailureLine = "创建光盘镜像控制文件失败";
constexpr const char* kSuccessLine = "创建光盘镜像控制文件成功";
constexpr const char* kStoppedLine = "用户取消进行文件光盘创建";
// The mode code given to tracks that are not data tracks; only data tracks ask the drive for their
// sector mode.
constexpr uint16_t kAudioTrackCode = 89;

// Unlocks the tray when the scope ends, also when an exception leaves it.
class CTrayLock {
public:
    explicit CTrayLock(const CDiscDrive& drive) : mDrive(drive) {}
    // The tray is unlocked only when Lock succeeded.
    ~CTrayLock()
    {
        if (mLocked)
            (void)mDrive.PreventRemoval(false);
    }
    CTrayLock(const CTrayLock&) = delete;
    CTrayLock& operator=(const CTrayLock&) = delete;

    CErrorState Lock()
    {
        const CErrorState error = mDrive.PreventRemoval(true);
        mLocked = error.IsntError();
        return error;
    }

private:
    const CDiscDrive& mDrive;
    bool mLocked = false;
};

} // namespace

// For example, a CD read with sub-channel stores 2448 bytes a sector (2352 + 96) and 2352 without
// it; a DVD always stores 2048, whatever readSubChannel says.
uint32_t StoredSectorSize(bool dvd, bool readSubChannel)
{
    return dvd ? kStoredDvdSector : readSubChannel ? kStoredCdSectorWithSubChannel : kStoredCdSector;
}

void RunDiscImageCreator(WizardContext& context, void* param)
{
    QVT_ASSERT(param != nullptr);
    // `param` must stay valid while the work runs, since the lambda keeps only a reference to it.
    const auto& helpers = *static_cast<const SImageFileHelpers*>(param);
    RunCreatorOnWorker(context, kFailureLine, [&helpers](CCreatorWorker& worker) {
        IWnAspi32* aspi = nullptr;
        Win32::HANDLE mutex = nullptr;
        // When the access can't be made, the error line is sent and the failure is left in the
        // context; the creator never runs.
        if (const CErrorState made = Core::QvtCreateWnAspi32(&aspi, &mutex); made.IsError()) {
            (void)worker.Notify(kNotifyError, 0, kFailureLine);
            worker.Context().error = made;
            return;
        }
        // The thread's own ASPI access, ended with the work.
        struct SAspiAccess {
            IWnAspi32* aspi;
            Win32::HANDLE mutex;
            ~SAspiAccess() { Core::QvtDestroyWnAspi32(aspi, mutex); }
        } access{aspi, mutex};
        TFileCdromImageFromCdromCreatorThread(worker, helpers, access.aspi, access.mutex).Execute();
    });
}

// The drive address is whatever the context holds when the worker starts.
TFileCdromImageFromCdromCreatorThread::TFileCdromImageFromCdromCreatorThread(CCreatorWorker& worker,
                                                                             const SImageFileHelpers& helpers,
                                                                             IWnAspi32* aspi,
                                                                             Win32::HANDLE aspiMutex)
    : mWorker(worker), mHelpers(helpers), mDrive(aspi, aspiMutex, worker.Context().sourceCdromAddress)
{
}

bool TFileCdromImageFromCdromCreatorThread::Notify(uint8_t kind, uint32_t value, std::string_view text)
{
    return mWorker.Notify(kind, value, text);
}

void TFileCdromImageFromCdromCreatorThread::Execute()
{
    WizardContext& context = mWorker.Context();
    // A context that already carries an error is not expected here.
    QVT_ASSERT(context.error.IsntError());
    CErrorState result;
    {
        // The inner scope unlocks the tray before EndCreation reports the result.
        CTrayLock tray(mDrive);
        result = tray.Lock();
        if (result.IsntError()) {
            // The speed follows the kind of disc; a drive that refuses it
            // reads at its own.
            SDiscInfo disc;
            (void)mDrive.DiscInfo(disc);
            (void)mDrive.SetSpeed(ReadSpeedFor(context.readSpeed, disc.isDvd));
            // Run is reached only with the tray locked; a failed lock becomes the result. A
            // DiscInfo call that fails above leaves isDvd false, so the CD speed is used.
            result = Run();
        }
    }
    EndCreation(mWorker, result, kSuccessLine, kFailureLine);
}

CErrorState TFileCdromImageFromCdromCreatorThread::Run()
{
    WizardContext& context = mWorker.Context();

    // The image key and its users, before any file is claimed.
    SNewImageNames names;
    CQvControlFile control;
    CSecureArray<uint8_t> key;
    CErrorState error = StartNewImage(mWorker, FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT, FILE_CDROM_IMAGE_TYPE,
                                      context.FileDevice.compressAlgorithm, names, control, key);
    if (error.IsError())
        return error;

    // The image's mount info with the disc's sessions, also before any file
    // is claimed: a disc whose table of contents cannot be read, or whose
    // compressed image would not fit its control file, leaves nothing.
    auto mountInfo = std::make_unique<CQvtFileCdromMountInfo>();
    if (error = FillCdMountInfo(context, names, *mountInfo); error.IsError())
        return error;
    SDiscInfo disc;
    // The disc is asked again here; a failing DiscInfo makes the image a CD image.
    const bool dvd = mDrive.DiscInfo(disc).IsntError() && disc.isDvd;
    std::vector<SFullTocSession> sessions;
    // `sessions` is filled only for a CD and is what ReadCd later reads.
    error = dvd ? AddDvdSession(disc.sectorCount, *mountInfo) : AddCdSessions(sessions, *mountInfo);
    if (error.IsntError())
        error = AddDvdMarkerBeyondCd(*mountInfo, mountInfo->SessionSet().GetSectorCount());
    if (error.IsntError())
        error = CheckCompressedCdFits(mWorker, *mountInfo);
    std::unique_ptr<CQvtStream> stream;
    if (error.IsntError())
        error = ClaimAndOpenImage(context, key, mHelpers, *mountInfo, stream);
    if (error.IsError())
        return error;

    CQvCompressStreamHelper sink(stream.get());
    // The helper carries its own error state, and a helper that could not start ends the run.
    if (sink.IsError())
        return sink;
    error = dvd ? ReadDvd(disc.sectorCount, sink) : ReadCd(sessions, sink);
    // The order matters: the helper's buffered data goes into the stream first, then the stream is
    // flushed, and only then is the file info trimmed to the stream's final size.
    if (error.IsntError())
        error = sink.Flush();
    if (error.IsntError())
        error = stream->Flush();
    if (error.IsntError())
        error = mountInfo->FileInfoSet().TrimToStreamSize();
    if (error.IsError())
        return error;
    // The stream is released before the paths are made relative and the control file is written.
    stream.reset();

    if (error = mHelpers.makeDataFilePathsRelative(names.controlFile.c_str(), *mountInfo); error.IsError())
        return error;
    return WriteCdControlFile(control, names, *mountInfo);
}

// How one chunk of sectors is read: `count` sectors from `sector` into
// `buffer`, `storedSize` bytes each.
struct TFileCdromImageFromCdromCreatorThread::SReader {
    uint32_t storedSize;
    std::function<CErrorState(uint32_t sector, uint32_t count, uint8_t* buffer)> read;
};

CErrorState TFileCdromImageFromCdromCreatorThread::CopySectors(const SReader& reader, uint32_t first, uint32_t end,
                                                               uint64_t& done, uint64_t total,
                                                               CQvCompressStreamHelper& sink)
{
    const WizardContext& context = mWorker.Context();
    CArray<uint8_t> buffer;
    // One chunk's buffer: 10 × 2448 = 24,480 bytes for a CD with sub-channel, or 20,480 for a DVD.
    if (CErrorState error = buffer.SetSize(kSectorsPerRead * reader.storedSize); error.IsError())
        return error;
    for (uint32_t sector = first; sector < end;) {
        // For example, sectors 0 to 25 are read as chunks of 10, 10 and 5.
        const uint32_t count = std::min(end - sector, kSectorsPerRead);
        CErrorState error = reader.read(sector, count, buffer.Data());
        // With read errors to be ignored, a chunk that fails is read again
        // sector by sector, and a sector that still fails is stored as zeros.
        for (uint32_t i = 0; error.IsError() && context.ignoreReadError && i < count; ++i) {
            // The chunk's error is never cleared, so every sector of a failed chunk is retried,
            // and each sector that reads well overwrites its slot.
            uint8_t* at = buffer.Data() + size_t{i} * reader.storedSize;
            if (reader.read(sector + i, 1, at).IsntError())
                continue;
            std::fill_n(at, reader.storedSize, uint8_t{0});
            (void)Notify(kNotifyWarning, 0, "读取扇区" + std::to_string(sector + i) + "失败，已用零填充");
        }
        // Without ignoreReadError, the first failing chunk ends the copy; with it, a failed chunk
        // is still written in full, zeros included.
        if (error.IsError() && !context.ignoreReadError)
            return error;
        if (error = sink.Write(count * reader.storedSize, buffer.Data()); error.IsError())
            return error;
        sector += count;
        done += count;
        // `done` and `total` span all calls; for example, 150,000 of 300,000 sectors reports 50
        // percent.
        const auto percent = static_cast<uint32_t>(done * 100 / total);
        // A true answer to the percent report means the user stopped; the stop line is sent and
        // the run ends with a cancelled error.
        if (Notify(kNotifyPercent, percent, {})) {
            (void)Notify(kNotifyInformation, percent, kStoppedLine);
            return CErrorState(eQvtError_Cancelled, 0);
        }
    }
    return {};
}

CErrorState TFileCdromImageFromCdromCreatorThread::AddDvdSession(uint32_t sectorCount,
                                                                 CQvtFileCdromMountInfo& mountInfo)
{
    // A DVD reported with no sectors is treated as a corrupt table of contents.
    if (sectorCount == 0)
        return CErrorState(eQvtError_TocCorrupt, 0);
    CQvtInfoStub* marker = nullptr;
    if (CErrorState error = mountInfo.CreateDVDMountInfo(&marker); error.IsError())
        return error;
    // One session holding one track of 2048-byte Mode 1 user data over all sectors.
    return AddSingleTrackSession(mountInfo.SessionSet(), kStoredDvdSector, CQvtEntity::kModeMode1UserData,
                                 sectorCount);
}

CErrorState TFileCdromImageFromCdromCreatorThread::ReadDvd(uint32_t sectorCount, CQvCompressStreamHelper& sink)
{
    (void)Notify(kNotifyInformation, 0, "开始读取DVD盘片数据......");
    const SReader reader{kStoredDvdSector, [this](uint32_t sector, uint32_t count, uint8_t* buffer) {
                             // `count` is at most kSectorsPerRead, so the 16-bit cast keeps it
                             // whole.
                             return mDrive.Read10(sector, static_cast<uint16_t>(count), buffer,
                                                  count * kStoredDvdSector);
                         }};
    uint64_t done = 0;
    // The DVD is read from sector 0, and its own sector count is the total for the percent.
    return CopySectors(reader, 0, sectorCount, done, sectorCount, sink);
}

CErrorState TFileCdromImageFromCdromCreatorThread::ReadCd(const std::vector<SFullTocSession>& sessions,
                                                          CQvCompressStreamHelper& sink)
{
    const WizardContext& context = mWorker.Context();
    // The same stored size that AddCdSessions used, so the data positions recorded there match the
    // bytes written here.
    const uint32_t storedSize = StoredSectorSize(false, context.readSubChannel);
    const SReader reader{storedSize, [this, &context, storedSize](uint32_t sector, uint32_t count, uint8_t* buffer) {
                             return mDrive.ReadRaw(sector, count, context.readSubChannel, buffer, count * storedSize);
                         }};
    // One total for all sessions, so the percent keeps rising across sessions instead of
    // restarting.
    const uint64_t total = FullToc::SectorCount(sessions);
    uint64_t done = 0;
    for (size_t n = 0; n < sessions.size(); ++n) {
        (void)Notify(kNotifyInformation, 0, "开始读取光盘区段" + std::to_string(n + 1) + "中的所有数据......");
        const SFullTocSession& session = sessions[n];
        // Each session is read from its first sector up to its lead-out; sectors between one
        // session's lead-out and the next session's first sector are not read.
        if (CErrorState error = CopySectors(reader, session.FirstSector(), session.leadOut, done, total, sink);
            error.IsError())
            return error;
    }
    return {};
}

CErrorState TFileCdromImageFromCdromCreatorThread::AddCdSessions(std::vector<SFullTocSession>& sessions,
                                                                 CQvtFileCdromMountInfo& mountInfo)
{
    const WizardContext& context = mWorker.Context();
    (void)Notify(kNotifyInformation, 0, "开始读取光盘信息TOC信息......");
    std::vector<uint8_t> answer;
    // The table of contents is read again from the drive; the source page's earlier reading is not
    // reused.
    if (CErrorState error = mDrive.ReadFullToc(answer); error.IsError())
        return error;
    if (!FullToc::Parse(answer, sessions))
        return CErrorState(eQvtError_TocCorrupt, 0);
    const uint32_t storedSize = StoredSectorSize(false, context.readSubChannel);
    // The offset runs across sessions. For example, at 2352 bytes, tracks of 1000 and 500 sectors
    // get positions 0 and 2,352,000, and the next session's first track gets 3,528,000.
    uint64_t offset = 0;
    for (const SFullTocSession& found : sessions) {
        CQvtSession* session = nullptr;
        if (CErrorState error = mountInfo.SessionSet().AddSession(&session); error.IsError())
            return error;
        // The session ends at its lead-out and records no sub-channel position.
        session->SetEndSector(found.leadOut);
        session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
        auto addEntity = [&](const SFullTocDescriptor& descriptor, CQvtEntity*& entity) {
            if (CErrorState error = session->AddEntity(&entity); error.IsError())
                return error;
            entity->SetAdrControl(descriptor.adrControl);
            entity->SetPoint(descriptor.point);
            entity->SetMsf(descriptor.min, descriptor.sec, descriptor.frame);
            entity->SetZero(descriptor.zero);
            entity->SetPMsf(descriptor.pmin, descriptor.psec, descriptor.pframe);
            return CErrorState();
        };
        // The tracks' data follow one another in the order of their first
        // sectors; the entities keep the order in which the drive listed
        // the descriptors, so that the mounted image reports the disc's own
        // table of contents.
        std::vector<uint64_t> dataPositions;
        for (const SFullTocTrack& track : found.tracks) {
            dataPositions.push_back(offset);
            offset += uint64_t{storedSize} * (track.end - track.start);
        }
        // Every descriptor position must be either an other point or a track; a position that is
        // neither ends the run with a corrupt table.
        for (uint32_t position = 0; position < found.DescriptorCount(); ++position) {
            const auto other = std::find_if(found.others.begin(), found.others.end(),
                                            [&](const SFullTocPoint& point) { return point.position == position; });
            if (other != found.others.end()) {
                CQvtEntity* entity = nullptr;
                // An other point gets only its descriptor fields, with no sectors or data
                // position.
                if (CErrorState error = addEntity(other->descriptor, entity); error.IsError())
                    return error;
                continue;
            }
            const auto track = std::find_if(found.tracks.begin(), found.tracks.end(),
                                            [&](const SFullTocTrack& each) { return each.position == position; });
            if (track == found.tracks.end())
                return CErrorState(eQvtError_TocCorrupt, 0);
            uint32_t code = kAudioTrackCode;
            if (track->descriptor.IsDataTrack()) {
                // A data track asks the drive for the mode of its first sector; the call takes the
                // mutex on its own.
                if (CErrorState error = mDrive.SectorMode(track->start, code); error.IsError())
                    return error;
            }
            // With sub-channel reading, the code also carries kModeSubchannel.
            if (context.readSubChannel)
                code |= CQvtEntity::kModeSubchannel;
            CQvtEntity* entity = nullptr;
            if (CErrorState error = addEntity(track->descriptor, entity); error.IsError())
                return error;
            entity->SetBytesPerSector(static_cast<uint16_t>(storedSize));
            entity->SetSectors(track->start, track->end);
            entity->SetStoredSectors(track->start, track->end);
            // The track's index in `tracks` picks its position, because entities follow descriptor
            // order, not track order.
            entity->SetDataPosition(dataPositions[static_cast<size_t>(track - found.tracks.begin())]);
            // The bits already in the mode word are kept; only the track bits of `code` are added.
            entity->SetModeWord(static_cast<uint16_t>(entity->ModeWord() | (code & CQvtEntity::kModeTrackMask)));
        }
    }
    // The whole session set is checked once at the end, and that result is returned.
    return mountInfo.SessionSet().Validate();
}

} // namespace Qvt
