/*
 * Builds the state of the CD-from-disc wizard's source page from drive commands. FillDrives lists
 * the CD/DVD drives by scanning every adapter and target. RefreshToc turns the disc in a chosen
 * drive into rows and a sector count, and NextEnabled, TotalImageSize and Store read that state
 * back. RefreshToc and Store take indexes into the list FillDrives made, so the list must be
 * filled first, and an index is valid only until the list is filled again. Disc problems are told
 * through the injected message boxes, and any failure leaves no rows and a sector count of zero.
 */
#include "QvtCoreDLL/DiscReader/CdSourceModel.h"

#include <algorithm>
#include <cstdio>

#include "Base/QvtAssert.h"
#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/DiscReader/DiscDrive.h"
#include "QvtCoreDLL/DiscReader/DiscImageCreator.h"
#include "QvtCoreDLL/DiscReader/FullToc.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {
namespace {

constexpr uint8_t kCdRomDeviceType = 5;
constexpr uint8_t kTargetsPerAdapter = 32;
constexpr const char* kUnreadableDisc = "程序不能读出光盘信息，可能是光盘已损坏";
constexpr const char* kProtectedDvd = "目前我们还不支持具有版权保护的DVD，以后也许会增加此功能";

// Pads to two digits, e.g. 5 becomes "05"; values of 100 or more keep all their digits.
std::string TwoDigits(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value);
    return text;
}

} // namespace

// Indexed by the page's speed choice; Store copies the value, and ReadSpeedFor later turns it into
// a drive speed, with 0 meaning the drive's maximum.
const std::array<SReadSpeedEntry, 7> CdSourceModel::kReadSpeeds = {{
    {"最快", 0},
    {"32X (4800 KB/秒)", 32},
    {"16X (2400 KB/秒)", 16},
    {"8X (1200 KB/秒)", 8},
    {"4X (600 KB/秒)", 4},
    {"2X (300 KB/秒)", 2},
    {"1X (150 KB/秒)", 1},
}};

CdSourceModel::CdSourceModel(IWnAspi32* aspi, Win32::HANDLE aspiMutex, IMessageBoxes& messageBoxes)
    : mAspi(aspi), mAspiMutex(aspiMutex), mMessageBoxes(messageBoxes)
{
}

void CdSourceModel::FillDrives()
{
    mDrives.clear();
    // When the mutex can't be had, nothing is scanned and the list stays empty; the mutex is
    // released only on the path that took it.
    if (mAspi == nullptr || Core::QvtWaitNamedMutex(mAspiMutex, kQvtMutexWaitMilliseconds).IsError())
        return;
    uint8_t adapters = 0;
    if (Core::QvtAspiGetAdapterCount(mAspi, &adapters).IsntError()) {
        for (uint32_t adapter = 0; adapter < adapters; ++adapter) {
            for (uint32_t target = 0; target < kTargetsPerAdapter; ++target) {
                // For example, adapter 1 and target 2 give 0x00020100. Byte 0 is left free for the
                // drive letter, which the text below reads from the address after
                // QvtAspiGetDriveLetter has had it.
                uint32_t address = adapter << 8 | target << 16;
                uint8_t type = 0;
                char name[25] = {};
                // A target is skipped when any of the four calls fails or it is not a CD-ROM
                // device, so one bad target never ends the scan.
                if (Core::QvtAspiGetDeviceType(mAspi, address, &type).IsError() || type != kCdRomDeviceType ||
                    Core::QvtAspiGetDriveLetter(mAspi, &address).IsError() ||
                    Core::QvtScsiInquiryName(mAspi, address, name).IsError())
                    continue;
                std::string text = std::string("(") + static_cast<char>(address & 0xFF) + ":) " + name;
                // A drive seen under a second address with the same text is listed once, with the
                // address found first.
                if (std::none_of(mDrives.begin(), mDrives.end(),
                                 [&](const SCdSourceDrive& drive) { return drive.text == text; }))
                    mDrives.push_back({std::move(text), address});
            }
        }
    }
    // Every text starts with "(" and the letter, so this sorts the list by drive letter; indexes
    // into the list refer to this sorted order.
    std::sort(mDrives.begin(), mDrives.end(),
              [](const SCdSourceDrive& a, const SCdSourceDrive& b) { return a.text < b.text; });
    (void)Core::QvtReleaseNamedMutex(mAspiMutex);
}

int CdSourceModel::DriveFor(uint32_t address) const
{
    // -1 tells the page there is no drive to choose; a list that has drives but none with the
    // letter falls back to index 0.
    if (mDrives.empty())
        return -1;
    const auto same = std::find_if(mDrives.begin(), mDrives.end(), [&](const SCdSourceDrive& drive) {
        return (drive.address & 0xFF) == (address & 0xFF);
    });
    return same == mDrives.end() ? 0 : static_cast<int>(same - mDrives.begin());
}

void CdSourceModel::RefreshToc(int drive)
{
    // Cleared first, so every early return leaves nothing to read and NextEnabled false.
    mRows.clear();
    mSectorCount = 0;
    mIsDvd = false;
    if (mAspi == nullptr || drive < 0 || drive >= static_cast<int>(mDrives.size()))
        return;
    const uint32_t address = mDrives[static_cast<size_t>(drive)].address;
    const CDiscDrive device(mAspi, mAspiMutex, address);

    SDiscInfo disc;
    // A DiscInfo call that fails counts as a CD, and the table of contents is read next.
    mIsDvd = device.DiscInfo(disc).IsntError() && disc.isDvd;
    if (mIsDvd) {
        if (disc.isProtected) {
            (void)mMessageBoxes.MessageBox(kProtectedDvd, "", Ui::MB_OK);
            return;
        }
        char size[32] = {};
        // The product is taken in 64 bits: 3,000,000 sectors of 2048 bytes are 6,144,000,000
        // bytes, above 32 bits.
        Core::QvtFormatByteSize(uint64_t{disc.sectorCount} * kStoredDvdSector, size, sizeof size);
        mSectorCount = disc.sectorCount;
        mRows.push_back({"1", "1", "00000000", std::string("DVD (") + size + ")"});
        return;
    }

    std::vector<uint8_t> answer;
    if (device.ReadFullToc(answer).IsError())
        return;
    std::vector<SFullTocSession> sessions;
    // A table that does not parse counts as zero sectors and gets the same message as an empty
    // one.
    const uint64_t sectors = FullToc::Parse(answer, sessions) ? FullToc::SectorCount(sessions) : 0;
    if (sectors == 0 || sectors > UINT32_MAX) {
        (void)mMessageBoxes.MessageBox(kUnreadableDisc, "", Ui::MB_OK);
        return;
    }
    for (const SFullTocSession& session : sessions) {
        for (const SFullTocTrack& track : session.tracks) {
            const SFullTocDescriptor& d = track.descriptor;
            // Only a session's first row names the session. The start column is the descriptor's
            // PMIN:PSEC:PFRAME, e.g. "00:02:00", and each row's mode costs one drive command.
            mRows.push_back({&track == &session.tracks.front() ? TwoDigits(session.number) : std::string(),
                             TwoDigits(d.point), TwoDigits(d.pmin) + ":" + TwoDigits(d.psec) + ":" + TwoDigits(d.pframe),
                             SectorModeText(address, track.start)});
        }
    }
    // Set only after all rows are built; a rejected table keeps zero.
    mSectorCount = static_cast<uint32_t>(sectors);
}

std::string CdSourceModel::SectorModeText(uint32_t address, uint32_t sector) const
{
    static constexpr const char* kModes[] = {"Mode 0", "Mode CDDA", "Mode 1", "Mode 2", "Mode 2 Form 1",
                                             "Mode 2 Form 2"};
    uint32_t code = 0;
    // Only the low three bits pick a name; codes 6 and 7 get the fallback text, as a failed
    // command does.
    if (CDiscDrive(mAspi, mAspiMutex, address).SectorMode(sector, code).IsError() || (code & 7) > 5)
        return "未知格式";
    return kModes[code & 7];
}

bool CdSourceModel::NextEnabled(int drive, int speed, bool nextPageExists) const
{
    // Next needs a chosen drive and speed (not -1), a table with rows and sectors, and a page
    // after this one.
    return drive >= 0 && speed >= 0 && !mRows.empty() && mSectorCount != 0 && nextPageExists;
}

uint64_t CdSourceModel::TotalImageSize(bool readSubChannel) const
{
    // For example, 300,000 CD sectors with sub-channel give 2448 × 300,000 = 734,400,000 bytes;
    // the 64-bit multiply keeps larger counts from wrapping.
    return uint64_t{StoredSectorSize(mIsDvd, readSubChannel)} * mSectorCount;
}

void CdSourceModel::Store(WizardContext& context, int drive, int speed, bool ignoreReadError,
                          bool readSubChannel) const
{
    // Callers must pass indexes valid for the current drive list and speed table.
    QVT_ASSERT(drive >= 0 && drive < static_cast<int>(mDrives.size()));
    QVT_ASSERT(speed >= 0 && speed < static_cast<int>(kReadSpeeds.size()));
    context.sourceCdromAddress = mDrives[static_cast<size_t>(drive)].address;
    context.readSpeed = kReadSpeeds[static_cast<size_t>(speed)].value;
    context.ignoreReadError = ignoreReadError;
    // A DVD never stores sub-channel data, so the box is dropped here and the size below matches
    // what the creator reads.
    context.readSubChannel = readSubChannel && !mIsDvd;
    context.totalImageSize = TotalImageSize(context.readSubChannel);
}

bool CdSourceModel::LoadTray(int drive) const
{
    // Fails when there is no ASPI access, the index is invalid or the mutex can't be had; once
    // taken, the mutex is released whatever the load returns.
    if (mAspi == nullptr || drive < 0 || drive >= static_cast<int>(mDrives.size()) ||
        Core::QvtWaitNamedMutex(mAspiMutex, kQvtMutexWaitMilliseconds).IsError())
        return false;
    uint32_t address = mDrives[static_cast<size_t>(drive)].address;
    const bool loaded = Core::QvtLoadDrive(mAspi, &address).IsntError();
    (void)Core::QvtReleaseNamedMutex(mAspiMutex);
    return loaded;
}

bool CdSourceModel::EjectTray(int drive) const
{
    if (drive < 0 || drive >= static_cast<int>(mDrives.size()))
        return false;
    // Only the drive letter in byte 0 is passed.
    return Core::QvtEjectDrive(static_cast<char>(mDrives[static_cast<size_t>(drive)].address & 0xFF), false)
        .IsntError();
}

} // namespace Qvt
