// Helpers of the message tests: a window that records what it gets, and a
// thread of its own that owns windows and pumps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"

namespace Qvt::Messages::test {

struct CReceived {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<uint8_t> record; // WM_DEVICECHANGE's, copied during the call
};

// What a recording window saw, readable from any thread.
class CRecorder {
public:
    // A procedure that records each message and answers `answer`.
    WindowProcedure Procedure(LRESULT answer = 1)
    {
        return [this, answer](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            CReceived received{window, message, wParam, lParam, {}};
            if (message == Win32::WM_DEVICECHANGE && lParam != 0) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(lParam);
                received.record.assign(bytes, bytes + reinterpret_cast<const Win32::DEV_BROADCAST_HDR*>(lParam)->dbch_size);
            }
            std::lock_guard lock(mLock);
            mReceived.push_back(std::move(received));
            mChanged.notify_all();
            return answer;
        };
    }

    std::vector<CReceived> Received()
    {
        std::lock_guard lock(mLock);
        return mReceived;
    }

    // Waits until `count` messages came (at most 10 s).
    std::vector<CReceived> WaitFor(size_t count)
    {
        std::unique_lock lock(mLock);
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mReceived.size() >= count; });
        return mReceived;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<CReceived> mReceived;
};

// A thread that makes a window with the given procedure and, unless told
// otherwise, pumps until the object dies; its window goes with the thread.
class CWindowThread {
public:
    explicit CWindowThread(WindowProcedure procedure, WindowKind kind = WindowKind::Hidden, bool pump = true)
    {
        std::promise<HWND> made;
        std::future<HWND> window = made.get_future();
        mThread = std::thread([&made, procedure, kind, pump, this] {
            made.set_value(CreateMessageWindow(kind, procedure));
            while (!mStop) {
                if (pump)
                    PumpMessages(20);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        mWindow = window.get();
    }
    ~CWindowThread()
    {
        mStop = true;
        mThread.join();
    }

    HWND Window() const { return mWindow; }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
    HWND mWindow = nullptr;
};

} // namespace Qvt::Messages::test
