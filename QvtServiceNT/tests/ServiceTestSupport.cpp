/*
 * Gives the service's tests a driver and volumes that record what they are asked. RecordingSeams
 * keeps the default seams but turns each sleep into a log entry, and it hands the service a
 * CRecordingDriver built over the script together with a real named driver mutex. Each driver
 * command passes through Answer, which logs it, checks that the mutex is held, and replies with
 * the next queued answer for that command or with success. Volumes served by CRecordedVolumes log
 * their flushes into the same log, with the opposite rule. ServiceField reads the shared block
 * under its own mutex, as another program would.
 */
#include "QvtServiceNT/tests/ServiceTestSupport.h"

#include <algorithm>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/DeviceRegistry.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedBlock.h"

namespace Qvt::test {
namespace {

using namespace Win32;

// A unit is named by its scripted letter, or by "#" and its index when the letter is 0 or the
// index lies past the script: index 3 without a letter gives "#3", and index 30 gives "#30".
std::string UnitName(const SDriverScript& script, uint32_t index)
{
    if (index < script.units.size() && script.units[index].letter != 0)
        return std::string(1, script.units[index].letter);
    return "#" + std::to_string(index);
}

// The entry is logged and rule-checked before onEntry runs, so the callback already sees it in the
// log.
void Note(SDriverScript& script, const std::string& entry, bool ruleKept)
{
    script.log.push_back(entry);
    if (!ruleKept)
        script.outsideTheRules.push_back(entry);
    if (script.onEntry)
        script.onEntry(entry);
}

class CRecordingDriver final : public IQvtDriverAPI {
public:
    explicit CRecordingDriver(SDriverScript& script) : mScript(script) {}
    // "closed" goes straight into the log, skipping Note, so the destructor gets no rule check and
    // no onEntry call.
    ~CRecordingDriver() override { mScript.log.push_back("closed"); }

    CErrorState ListDevices(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t* count) override
    {
        const CErrorState answer = Answer("list");
        if (answer.IsError())
            return answer;
        const auto units = static_cast<uint32_t>(mScript.units.size());
        const uint32_t claimed = mScript.claimedCount != 0 ? mScript.claimedCount : units;
        // The loop fills at most the smallest of capacity, claimed count and scripted units. With
        // 26 units, claimedCount 40 and capacity 26, it fills 26 entries. Each address carries the
        // index as its target id, which is how QueryDevice finds the unit again.
        for (uint32_t i = 0; i < std::min({capacity, claimed, units}); ++i) {
            const SScriptedUnit& unit = mScript.units[i];
            StoreLE32(entries[i].bytes + QvtDeviceListEntry::kAddress, MakeUnitAddress(0, static_cast<uint8_t>(i), 0));
            StoreLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind, unit.kind);
            entries[i].bytes[QvtDeviceListEntry::kImageAttached] = unit.medium;
            entries[i].bytes[QvtDeviceListEntry::kMediumInDrive] = unit.medium;
        }
        *count = claimed;
        return {};
    }
    CErrorState QueryDevice(QvtUnitAddress address, QvtDeviceInfo* info) override
    {
        const uint32_t index = UnitTargetId(address);
        // The queued answer is taken before the range check, so a scripted error is returned even
        // for an unknown index.
        const CErrorState answer = Answer("query " + UnitName(mScript, index));
        if (answer.IsError())
            return answer;
        if (index >= mScript.units.size() || mScript.units[index].queryFails)
            return CErrorState(eQvtError_InvalidArgument);
        const SScriptedUnit& unit = mScript.units[index];
        // Zeroing first leaves every field that is not set below reading as 0.
        std::memset(info->bytes, 0, sizeof info->bytes);
        StoreLE32(info->bytes + QvtDeviceInfo::kAddress, address);
        StoreLE32(info->bytes + QvtDeviceInfo::kUnitKind, unit.kind);
        info->bytes[QvtDeviceInfo::kImageAttached] = unit.medium;
        info->bytes[QvtDeviceInfo::kMediumInDrive] = unit.medium;
        info->bytes[QvtDeviceInfo::kEncrypted] = unit.encrypted;
        info->bytes[QvtDeviceInfo::kDriveLetter] = static_cast<uint8_t>(unit.letter);
        return {};
    }
    CErrorState Unmount(QvtUnitAddress address, uint8_t force) override
    {
        return Answer("unmount " + UnitName(mScript, UnitTargetId(address)) + (force != 0 ? " forced" : ""));
    }
    CErrorState UnmountAll() override { return Answer("unmount-all"); }

    // The commands the service never sends.
    CErrorState GetVersion(uint32_t*) override { return Answer("version"); }
    CErrorState Reserved() override { return Answer("reserved"); }
    CErrorState SetDeviceCount(uint32_t, uint32_t) override { return Answer("set-count"); }
    CErrorState DeleteSurplusUnits() override { return Answer("delete-surplus"); }
    CErrorState Mount(QvtUnitAddress, const void*, uint32_t, const void*, uint32_t) override { return Answer("mount"); }
    CErrorState Eject(QvtUnitAddress, uint8_t) override { return Answer("eject"); }
    CErrorState LoadMedium(QvtUnitAddress) override { return Answer("load"); }
    CErrorState ReadCdSectors(QvtUnitAddress, uint8_t, void*, uint32_t, uint32_t, uint32_t) override
    {
        return Answer("read-cd");
    }
    CErrorState SetNotifyEvent(HANDLE) override { return Answer("notify-event"); }
    CErrorState GetNotice(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return Answer("notice"); }
    CErrorState PlayFinished(QvtUnitAddress, uint32_t) override { return Answer("play-finished"); }
    CErrorState SendAspiCommand(void*) override { return Answer("aspi"); }

private:
    // The rule for commands is that the driver mutex is held. map::operator[] creates an empty
    // queue for an unscripted command, and an empty queue means success. For example,
    // answers["list"] = {busy, busy, busy} makes the first three lists busy and the fourth
    // succeed.
    CErrorState Answer(const std::string& command)
    {
        Note(mScript, command, MutexIsHeld(mScript.mutex));
        std::deque<CErrorState>& queued = mScript.answers[command];
        if (queued.empty())
            return {};
        const CErrorState answer = queued.front();
        queued.pop_front();
        return answer;
    }

    SDriverScript& mScript;
};

class CRecordedVolume final : public CKernelObject {
public:
    CRecordedVolume(SDriverScript& script, char letter) : mScript(script), mLetter(letter) {}

    // The rule is inverted here: a flush must come while the driver mutex is free. The flush
    // itself always succeeds.
    BOOL FlushBuffers() override
    {
        Note(mScript, std::string("flush ") + mLetter, !MutexIsHeld(mScript.mutex));
        return TRUE;
    }

private:
    SDriverScript& mScript;
    char mLetter;
};

// 'D' becomes "\\?\D:".
std::string VolumePath(char letter)
{
    return std::string("\\\\?\\") + letter + ":";
}

} // namespace

SQvtServiceSeams RecordingSeams(SDriverScript& script)
{
    // The lambdas capture the script by reference, so it must outlive the seams.
    SQvtServiceSeams seams = DefaultServiceSeams();
    seams.sleep = [&script](DWORD milliseconds) { script.log.push_back("sleep " + std::to_string(milliseconds)); };
    seams.createDriverAPI = [&script](CErrorState* error, IQvtDriverAPI** driver, HANDLE* mutex) {
        *error = {};
        // A missing driver returns before anything is logged, not even "driver".
        if (script.driverMissing) {
            *error = CErrorState(eQvtError_DriverOpen);
            return;
        }
        if (Core::QvtCreateNamedMutex(error, CQvtObjectName(kQvtDriverMutexName).Text(), mutex)->IsError())
            return;
        // script.mutex is replaced at each creation, so rule checks always use the mutex of the
        // newest interface.
        script.mutex = *mutex;
        script.log.push_back("driver");
        *driver = new CRecordingDriver(script);
    };
    return seams;
}

CRecordedVolumes::CRecordedVolumes(SDriverScript& script, const std::string& letters) : mLetters(letters)
{
    for (const char letter : letters) {
        RegisterDevice(VolumePath(letter), [&script, letter](DWORD access, DWORD share) -> std::shared_ptr<CKernelObject> {
            // Only an open for exactly read and write access, with exactly read and write sharing,
            // yields a volume. Any other open fails with ERROR_ACCESS_DENIED.
            if (access != (GENERIC_READ | GENERIC_WRITE) || share != (FILE_SHARE_READ | FILE_SHARE_WRITE)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            return std::make_shared<CRecordedVolume>(script, letter);
        });
    }
}

CRecordedVolumes::~CRecordedVolumes()
{
    for (const char letter : mLetters)
        WithdrawDevice(VolumePath(letter));
}

bool MutexIsHeld(HANDLE mutex)
{
    // The probe runs on a fresh thread so that ownership by the calling thread also counts as
    // held. A zero timeout keeps the probe from blocking, and a successful take is released at
    // once so the mutex is left as it was.
    return std::async(std::launch::async, [mutex] {
               const CErrorState waited = Core::QvtWaitNamedMutex(mutex, 0);
               if (waited.IsntError()) {
                   EXPECT_EQ(Core::QvtReleaseNamedMutex(mutex), CErrorState());
               }
               return waited.IsError();
           })
        .get();
}

uint32_t ServiceField(const std::function<void(uint32_t& field)>& change)
{
    SharedMemory* memory = nullptr;
    HANDLE mutex = nullptr;
    EXPECT_EQ(Core::QvtOpenSharedMemory(&memory, &mutex), CErrorState());
    // Without shared memory the field reads as 0, and the block's mutex is never touched.
    if (memory == nullptr)
        return 0;
    EXPECT_EQ(Core::QvtWaitNamedMutex(mutex, kQvtMutexWaitMilliseconds), CErrorState());
    QvtSharedBlock* block = nullptr;
    uint32_t field = 0;
    // `change` runs under the block's mutex before the read, so the value returned includes it. If
    // the block cannot be got, `change` does not run and 0 is returned.
    if (Core::QvtGetSharedBlock(memory, &block).IsntError()) {
        if (change)
            change(block->ServiceWindow);
        field = block->ServiceWindow;
    }
    EXPECT_EQ(Core::QvtReleaseNamedMutex(mutex), CErrorState());
    Core::QvtCloseSharedMemory(memory, mutex);
    return field;
}

} // namespace Qvt::test
