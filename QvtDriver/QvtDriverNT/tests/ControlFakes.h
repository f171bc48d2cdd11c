// Doubles for the control protocol's tests: a mount service whose queued
// work a worker thread of its own completes (at once, or when the test opens
// its gate), with scripted units for the commands that run at once, and an
// ASPI layer with a scripted notice. Install() puts them, among the NT
// build's other pieces, into the miniport frame's fake world (DriverFakes.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt::test {

struct SFakeControlUnit {
    QvtUnitAddress address;
    uint32_t kind;
    bool attached;
    bool inDrive;
    std::string imagePath;
};

// One queue operation as the service received it.
struct SQueuedWork {
    SQueuedWork(EQvtDriverCmd command, const QvtControlRequest& request) : command(command), request(request) {}

    EQvtDriverCmd command;
    QvtControlRequest request;
    uint32_t first = 0;  // SetDeviceCount: disks
    uint32_t second = 0; // SetDeviceCount: CD units
    QvtUnitAddress address = 0;
    uint8_t force = 0;
    bool forgetImageInfo = false;
    SQvtMountArguments mount;
    SQvtReadCdArguments read;
    // What the buffers held when the work was queued.
    std::vector<uint8_t> key;
    std::vector<uint8_t> mountInfo;
};

struct ControlWorld {
    CErrorState queueAnswer;  // an error: nothing is queued
    CErrorState workResult;   // what queued work answers
    std::vector<SFakeControlUnit> units;
    CErrorState fillAnswer;   // a drive-letter error after the record is filled
    QvtDriverNotice notice;
    CErrorState atOnceAnswer; // Eject, LoadMedium, FinishAudioPlay, Aspi, SetNotifyEvent
    std::vector<std::string> calls; // the service's and layer's operations, in order
    std::vector<SQueuedWork> queued;

    // Queued work waits while the gate is shut.
    void SetGate(bool open);
    // Waits until every queued work item has completed.
    void Drain();
    size_t Completed();
    size_t Queued();
    // Drains, then forgets the work and the calls seen so far.
    void Forget();

    static ControlWorld& Current();
    static ControlWorld& Install();
    static void Uninstall();

    // The worker's side.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<size_t> waiting; // indexes into `queued`
    bool gateOpen = true;
    bool stop = false;
    size_t completed = 0;
    std::thread worker;
};

} // namespace Qvt::test
