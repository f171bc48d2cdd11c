/*
 * Test fakes stand in for the mount service and the ASPI notice layer, all driven by one global
 * ControlWorld that tests install and inspect. Queued requests (set counts, delete surplus, mount,
 * unmount, CD reads) are stored in world.queued, and their indices are pushed to world.waiting.
 * One worker thread, started on the first successful queue, completes them only while the gate is
 * open, giving each the result in world.workResult. Immediate calls record their name in
 * world.calls and return canned answers from the world. Install must run before the fakes are
 * built, since every fake reads gControlWorld; Drain, Forget, Queued and Completed take the same
 * mutex as the worker.
 */
#include "QvtDriver/QvtDriverNT/tests/ControlFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"

namespace Qvt::test {
namespace {

// Set by Install and cleared by Uninstall; every fake and the worker reach the shared state only
// through this pointer.
ControlWorld* gControlWorld = nullptr;

// Senders may call at once (the ASPI pass-through beside a pending mount).
void Called(const char* call)
{
    std::lock_guard lock(gControlWorld->mutex);
    gControlWorld->calls.push_back(call);
}

void RunWorker(ControlWorld& world)
{
    std::unique_lock lock(world.mutex);
    for (;;) {
        // Once stop is set, the worker keeps running waiting work whether or not the gate is open,
        // and returns only when waiting is empty.
        world.changed.wait(lock, [&] { return world.stop || (world.gateOpen && !world.waiting.empty()); });
        if (world.waiting.empty())
            return;
        // waiting holds indices into queued in arrival order; queued keeps every item until
        // Forget, so completed is counted against queued.size().
        const size_t index = world.waiting.front();
        world.waiting.pop_front();
        // A copy: senders may add to the list while the work runs.
        const SQueuedWork work = world.queued[index];
        QvtControlRequest request = work.request;
        // The result is read when the item is taken, so a test may change workResult between
        // items.
        request.result = world.workResult;
        // The mutex is released before the buffer unlock and the completion, so a completion that
        // queues work or records a call does not block on this non-recursive mutex.
        lock.unlock();
        // The work owns the lock it was given.
        if (work.read.bufferLock != nullptr) {
            EXPECT_EQ(CQvtMapperFacade::Instance()->UnlockBuffer(work.read.bufferLock), CErrorState());
        }
        request.completion(request);
        lock.lock();
        // completed rises only after the completion returns, so Drain cannot return while a
        // completion is still running.
        ++world.completed;
        world.changed.notify_all();
    }
}

class CFakeControlService : public CQvtMountService {
public:
    // stop is set under the mutex so the worker's wait sees it; join then waits for the remaining
    // waiting work to finish. The worker exists only if something was queued.
    ~CFakeControlService() override
    {
        ControlWorld& world = *gControlWorld;
        {
            std::lock_guard lock(world.mutex);
            world.stop = true;
        }
        world.changed.notify_all();
        if (world.worker.joinable())
            world.worker.join();
    }

    CErrorState QueueSetCounts(const QvtControlRequest& request, uint32_t diskCount, uint32_t cdCount,
                               bool& pending) override
    {
        SQueuedWork work{eQvtDriverCmd_SetDeviceCount, request};
        work.first = diskCount;
        work.second = cdCount;
        return Queue(work, pending);
    }
    CErrorState QueueDeleteSurplus(const QvtControlRequest& request, bool& pending) override
    {
        return Queue(SQueuedWork{eQvtDriverCmd_DeleteSurplusUnits, request}, pending);
    }
    CErrorState QueueMount(const QvtControlRequest& request, const SQvtMountArguments& arguments,
                           bool& pending) override
    {
        SQueuedWork work{eQvtDriverCmd_Mount, request};
        if (arguments.key != nullptr)
            work.key.assign(arguments.key, arguments.key + arguments.keyLength);
        if (arguments.mountInfo != nullptr)
            work.mountInfo.assign(arguments.mountInfo, arguments.mountInfo + arguments.mountInfoLength);
        work.mount.address = arguments.address;
        const CErrorState queued = Queue(work, pending);
        // A queued mount owns its copies: the work has taken what it keeps.
        if (pending) {
            SQvtMountArguments owned = arguments;
            FreeMountArguments(owned);
        }
        return queued;
    }
    CErrorState QueueUnmount(const QvtControlRequest& request, QvtUnitAddress address, uint8_t force,
                             bool forgetImageInfo, bool& pending) override
    {
        // Only kQvtAllUnits with forgetImageInfo false becomes UnmountAll; kQvtAllUnits with
        // forgetImageInfo true, or any single address, is an Unmount.
        SQueuedWork work{address == kQvtAllUnits && !forgetImageInfo ? eQvtDriverCmd_UnmountAll
                                                                     : eQvtDriverCmd_Unmount,
                         request};
        work.address = address;
        work.force = force;
        work.forgetImageInfo = forgetImageInfo;
        return Queue(work, pending);
    }
    CErrorState QueueReadCdSectors(const QvtControlRequest& request, const SQvtReadCdArguments& arguments,
                                   bool& pending) override
    {
        SQueuedWork work{eQvtDriverCmd_ReadCdSectors, request};
        work.read = arguments;
        return Queue(work, pending);
    }

    CErrorState FillDeviceInfo(QvtUnitAddress address, QvtDeviceInfo& info, bool& filled) override
    {
        Called("FillDeviceInfo");
        // An unknown address leaves filled false and returns InvalidArgument; a known one sets
        // filled true even when fillAnswer is an error.
        filled = false;
        const SFakeControlUnit* unit = Find(address);
        if (unit == nullptr)
            return CErrorState(eQvtError_InvalidArgument);
        StoreLE32(info.bytes + QvtDeviceInfo::kAddress, address);
        StoreLE32(info.bytes + QvtDeviceInfo::kUnitKind, unit->kind);
        info.bytes[QvtDeviceInfo::kImageAttached] = unit->attached;
        info.bytes[QvtDeviceInfo::kMediumInDrive] = unit->inDrive;
        // The copy includes the terminating zero, hence size() + 1.
        std::memcpy(info.bytes + QvtDeviceInfo::kImagePath, unit->imagePath.c_str(), unit->imagePath.size() + 1);
        filled = true;
        return gControlWorld->fillAnswer;
    }
    CErrorState FillDeviceList(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t& count) override
    {
        Called("FillDeviceList");
        // With more units than capacity nothing is written and count is unchanged; for example, 3
        // units and capacity 2 give BufferTooSmall.
        if (gControlWorld->units.size() > capacity)
            return CErrorState(eQvtError_BufferTooSmall);
        count = 0;
        for (const SFakeControlUnit& unit : gControlWorld->units) {
            QvtDeviceListEntry& entry = entries[count++];
            StoreLE32(entry.bytes + QvtDeviceListEntry::kAddress, unit.address);
            StoreLE32(entry.bytes + QvtDeviceListEntry::kUnitKind, unit.kind);
            entry.bytes[QvtDeviceListEntry::kImageAttached] = unit.attached;
            entry.bytes[QvtDeviceListEntry::kMediumInDrive] = unit.inDrive;
        }
        return {};
    }
    CErrorState EjectUnit(QvtUnitAddress, uint8_t) override { return AtOnce("EjectUnit"); }
    CErrorState LoadUnitMedium(QvtUnitAddress) override { return AtOnce("LoadUnitMedium"); }
    CErrorState FinishAudioPlay(QvtUnitAddress) override { return AtOnce("FinishAudioPlay"); }

protected:
    uint32_t GetRequesterProcessId() override { return 0; }

private:
    // Shared by eject, load and finish-audio: each records its name and returns the same canned
    // answer.
    static CErrorState AtOnce(const char* call)
    {
        Called(call);
        return gControlWorld->atOnceAnswer;
    }

    static const SFakeControlUnit* Find(QvtUnitAddress address)
    {
        const auto found = std::find_if(gControlWorld->units.begin(), gControlWorld->units.end(),
                                        [&](const SFakeControlUnit& unit) { return unit.address == address; });
        return found == gControlWorld->units.end() ? nullptr : &*found;
    }

    CErrorState Queue(SQueuedWork work, bool& pending)
    {
        ControlWorld& world = *gControlWorld;
        std::lock_guard lock(world.mutex);
        world.calls.push_back("Queue");
        // A test-set error refuses the work before it is stored, yet "Queue" is still recorded and
        // pending is not touched.
        if (world.queueAnswer.IsError())
            return world.queueAnswer;
        world.queued.push_back(std::move(work));
        // The new item's index is the last slot; the third item stored gets index 2.
        world.waiting.push_back(world.queued.size() - 1);
        // The worker starts lazily on the first successful queue and lives until the service's
        // destructor joins it.
        if (!world.worker.joinable())
            world.worker = std::thread(RunWorker, std::ref(world));
        pending = true;
        world.changed.notify_all();
        return {};
    }
};

class CFakeNoticeLayer : public CQvtAspiLayer {
public:
    CErrorState SetChangeEvent(Nt::HANDLE) override
    {
        Called("SetChangeEvent");
        return gControlWorld->atOnceAnswer;
    }
    CErrorState GetNotice(QvtDriverNotice& notice) override
    {
        Called("GetNotice");
        // Always succeeds, handing back whatever notice the test placed in the world.
        notice = gControlWorld->notice;
        return {};
    }
    CErrorState ExecuteAspiRequest(QvtUserPtr32) override
    {
        Called("ExecuteAspiRequest");
        return gControlWorld->atOnceAnswer;
    }
};

} // namespace

void ControlWorld::SetGate(bool open)
{
    {
        std::lock_guard lock(mutex);
        gateOpen = open;
    }
    changed.notify_all();
}

void ControlWorld::Drain()
{
    std::unique_lock lock(mutex);
    // With the gate closed and work waiting, this blocks until a test opens the gate.
    changed.wait(lock, [&] { return waiting.empty() && completed == queued.size(); });
}

void ControlWorld::Forget()
{
    // Draining first means the worker is never holding an index into queued while the list is
    // cleared.
    Drain();
    std::lock_guard lock(mutex);
    queued.clear();
    completed = 0;
    calls.clear();
}

size_t ControlWorld::Queued()
{
    std::lock_guard lock(mutex);
    return queued.size();
}

size_t ControlWorld::Completed()
{
    std::lock_guard lock(mutex);
    return completed;
}

ControlWorld& ControlWorld::Current()
{
    return *gControlWorld;
}

// The base fake world is installed first, and its factories are then pointed at these fakes so the
// driver builds them instead.
ControlWorld& ControlWorld::Install()
{
    FakeWorld& fakes = FakeWorld::Install();
    gControlWorld = new ControlWorld;
    fakes.ntPieces = true;
    fakes.newMountService = []() -> CQvtMountService* { return new CFakeControlService; };
    fakes.newAspiLayer = []() -> CQvtAspiLayer* { return new CFakeNoticeLayer; };
    return *gControlWorld;
}

void ControlWorld::Uninstall()
{
    FakeWorld::Uninstall();
    delete gControlWorld;
    gControlWorld = nullptr;
}

} // namespace Qvt::test
