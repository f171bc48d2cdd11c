#include "Platform/DriveView/ViewSession.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace Qvt::DriveView {

CViewSession::CViewSession(std::shared_ptr<Fs::IVolume> volume, SViewOwner owner, int control)
    : mVolume(std::move(volume)), mOwner(owner), mControl(control)
{
}

void CViewSession::FileOpened()
{
    std::lock_guard lock(mCountMutex);
    if (mOpenFiles++ == 0)
        Say("files", 1);
}

void CViewSession::FileClosed()
{
    std::lock_guard lock(mCountMutex);
    if (--mOpenFiles == 0)
        Say("files", 0);
}

int CViewSession::Flush()
{
    CEntry entry(*this);
    if (!entry)
        return EIO;
    int error = mFileSystem ? mFileSystem->Flush() : 0;
    const int flushed = mVolume->Flush();
    return error != 0 ? error : flushed;
}

int CViewSession::Detach()
{
    std::unique_lock lock(mGate);
    if (mDetached)
        return 0;
    mDetached = true;
    int error = mFileSystem ? mFileSystem->Detach() : 0;
    const int flushed = mVolume->Flush();
    return error != 0 ? error : flushed;
}

void CViewSession::Say(const char* word, long value)
{
    if (mControl < 0)
        return;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %ld\n", word, value);
    std::lock_guard lock(mSayMutex);
    for (int done = 0; done < length;) {
        const ssize_t now = ::write(mControl, line + done, static_cast<size_t>(length - done));
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0)
            return;
        done += static_cast<int>(now);
    }
}

} // namespace Qvt::DriveView
