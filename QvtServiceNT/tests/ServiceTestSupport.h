// What the service's tests share: the service's field in the shared block,
// and a driver interface that records: a script of
// units and answers, a driver interface that answers from it and logs every
// command, volumes "\\?\X:" of the test's own that log their flushes into
// the same log, and the seams that hand the service that driver (with a
// real driver mutex of the core's) and log its sleeps. Every driver command
// must arrive while the driver mutex is held, and no flush while it is: the
// script notes each call that breaks that rule.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Base/Win32Types.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtServiceNT/QvtServiceSeams.h"

namespace Qvt::test {

// A unit as the driver reports it; its address has its index as target id.
struct SScriptedUnit {
    uint32_t kind = kQvtUnitKindDisk;
    bool medium = true;
    bool encrypted = false;
    char letter = 0; // names the unit in the log ("query D"); 0: "#<index>"
    bool queryFails = false;
};

struct SDriverScript {
    std::vector<SScriptedUnit> units;
    // The count the list answers with; 0: as many as there are units.
    uint32_t claimedCount = 0;
    // Answers for the next calls of a command, by its name in the log
    // ("list", "query D"); a call without one succeeds.
    std::map<std::string, std::deque<CErrorState>> answers;
    bool driverMissing = false; // the interface cannot be made (-99930)

    // What happened, in order: "driver", "sleep N", "list", "query D",
    // "flush D", "unmount D", "unmount-all", "closed".
    std::vector<std::string> log;
    // Driver commands made without the driver mutex, flushes made with it.
    std::vector<std::string> outsideTheRules;
    // Runs at each logged driver command and flush.
    std::function<void(const std::string& entry)> onEntry;

    Win32::HANDLE mutex = nullptr; // the mutex of the interface made last
};

// The service's seams over the script (the audio thread is the service's
// own).
SQvtServiceSeams RecordingSeams(SDriverScript& script);

// Serves "\\?\X:" for each letter while it lives: an open for reading and
// writing with read and write sharing whose flush is logged ("flush X");
// any other open is refused.
class CRecordedVolumes {
public:
    CRecordedVolumes(SDriverScript& script, const std::string& letters);
    ~CRecordedVolumes();
    CRecordedVolumes(const CRecordedVolumes&) = delete;
    CRecordedVolumes& operator=(const CRecordedVolumes&) = delete;

private:
    std::string mLetters;
};

// Whether the mutex (one of the core's) is held by a thread other than a
// new one: another thread cannot take it at once.
bool MutexIsHeld(Win32::HANDLE mutex);

// Reads the service's field of the shared block, after `change` (when
// given) changed it, as another program would.
uint32_t ServiceField(const std::function<void(uint32_t& field)>& change = {});

} // namespace Qvt::test
