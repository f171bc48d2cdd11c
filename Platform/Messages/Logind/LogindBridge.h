// The bridge from systemd-logind to the system's notices (Notices.h): on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS when set) it holds a delay lock on
// sleep and shutdown, turns PrepareForSleep(true) into the suspend notice,
// PrepareForSleep(false) into the resume notice and PrepareForShutdown(true)
// into the shutdown notice, each broadcast to the windows of the state
// root. The lock is closed only once the notice's sends have returned, so
// the system sleeps or goes down after the windows did their work, and taken
// again after a resume (or a shutdown that was called off). logind lets a
// delay lock hold the system back for InhibitDelayMaxSec (5 s by default).
//
// Only signals with logind's signature from the connection that owns
// "org.freedesktop.login1" count. Without a bus or without logind the
// bridge says so in one line on stderr and does nothing more; a lock that
// logind refuses (polkit, for a user) is said too, and the signals are
// forwarded without it.
#pragma once

#include <functional>
#include <memory>

namespace Qvt::Messages {

class CLogindBridge {
public:
    // Starts the bridge on a thread of its own. `afterShutdownNotice`, when
    // given, runs on that thread once the shutdown notice's sends have
    // returned, before the lock is closed.
    explicit CLogindBridge(std::function<void()> afterShutdownNotice = {});
    // Ends the thread and closes the lock.
    ~CLogindBridge();
    CLogindBridge(const CLogindBridge&) = delete;
    CLogindBridge& operator=(const CLogindBridge&) = delete;

private:
    class CImp;
    std::unique_ptr<CImp> mImp;
};

} // namespace Qvt::Messages
