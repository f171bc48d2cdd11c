/*
 * Runs one CHttpClient::Post on its own std::thread and keeps whether the answer was 200, along
 * with the reply. The destructor aborts and then joins, so Execute never outlives the members it
 * uses.
 */
#include "QvtCoreDLL/Update/AutoUpdateThread.h"

#include <system_error>
#include <utility>

namespace Qvt {

TAutoUpdateThread::TAutoUpdateThread(CHttpClient& client, std::string contentType, std::string body, std::string url,
                                     std::function<void()> finished)
    : mClient(client), mContentType(std::move(contentType)), mBody(std::move(body)), mUrl(std::move(url)),
      mFinished(std::move(finished))
{
    try {
        // Started in the body, after every member is built. If no thread can be made, Started is
        // false and Terminated is true.
        mThread = std::thread([this] { Execute(); });
    } catch (const std::system_error&) {
        mTerminated = true;
    }
}

TAutoUpdateThread::~TAutoUpdateThread()
{
    Terminate();
    WaitFor();
}

void TAutoUpdateThread::WaitFor()
{
    if (mThread.joinable())
        mThread.join();
}

void TAutoUpdateThread::Execute()
{
    try {
        mSuccess = mClient.Post(mUrl, mContentType, mBody, mReply) == 200;
    } catch (...) {
        mSuccess = false;
    }
    // Failure, including an exception, clears the reply. mTerminated is set before `finished`
    // runs.
    if (!mSuccess)
        mReply.clear();
    mTerminated = true;
    if (mFinished)
        mFinished();
}

} // namespace Qvt
