// The windows of this process, by state root and handle. A window's
// procedure runs only on the thread that made it; the record lives while a
// queued message or a call in progress holds it, so a window can be
// destroyed from inside its own procedure.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Platform/Messages/MessageWindow.h"

namespace Qvt::Messages {

class CThreadQueue;

struct CWindow {
    uint32_t handle = 0;
    std::string folder; // run/msg of the state root the window lives in
    WindowKind kind = WindowKind::TopLevel;
    WindowProcedure procedure;
    std::function<void()> onForeground;
    const CThreadQueue* queue = nullptr; // the owning thread's, compared only
    std::thread::id thread;
    std::atomic<bool> destroyed{false};

    HWND Handle() const { return Win32::ULongToHwnd(handle); }
    bool OwnedByCallingThread() const { return thread == std::this_thread::get_id(); }
    // Runs the procedure; GetMessageSenderProcessId answers `sender` inside
    // it (this process for a call from one of its own threads).
    LRESULT Call(UINT message, WPARAM wParam, LPARAM lParam, pid_t sender = ::getpid()) const;
};

// The sender's pid of the message being handled on this thread; 0 outside
// a window procedure.
pid_t CurrentMessageSender();

class CWindowTable {
public:
    void Add(const std::shared_ptr<CWindow>& window);
    void Remove(const CWindow& window);
    // The living window of that handle in that folder, or null.
    std::shared_ptr<CWindow> Find(const std::string& folder, uint32_t handle);

private:
    std::mutex mLock;
    std::map<std::pair<std::string, uint32_t>, std::shared_ptr<CWindow>> mWindows;
};

} // namespace Qvt::Messages
