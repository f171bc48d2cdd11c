// The thread of the version check: it posts the request body to the
// endpoint with its HTTP client and keeps the reply and whether the answer
// was 200. The caller keeps handling its events meanwhile and learns of the
// end through the finish function; Terminate aborts the exchange, so the
// thread is always joined, never killed.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "QvtCoreDLL/Update/HttpClient.h"

namespace Qvt {

class TAutoUpdateThread {
public:
    // Starts the thread at once (a thread of the class library starts at
    // creation). `finished` runs on the thread as its last act.
    TAutoUpdateThread(CHttpClient& client, std::string contentType, std::string body, std::string url,
                      std::function<void()> finished);
    // Joins the thread, aborting the exchange first.
    ~TAutoUpdateThread();
    TAutoUpdateThread(const TAutoUpdateThread&) = delete;
    TAutoUpdateThread& operator=(const TAutoUpdateThread&) = delete;

    // False when the system could not start a thread; the check then fails.
    bool Started() const { return mThread.joinable(); }
    // Aborts the exchange; any thread.
    void Terminate() { mClient.Abort(); }
    // Waits for the thread's end.
    void WaitFor();
    bool Terminated() const { return mTerminated; }

    // Valid once the thread ended.
    const std::string& Reply() const { return mReply; }
    bool Success() const { return mSuccess; }

private:
    void Execute();

    CHttpClient& mClient;
    std::string mContentType;
    std::string mBody;
    std::string mUrl;
    std::function<void()> mFinished;
    std::string mReply;
    bool mSuccess = false;
    std::atomic<bool> mTerminated{false};
    std::thread mThread;
};

} // namespace Qvt
