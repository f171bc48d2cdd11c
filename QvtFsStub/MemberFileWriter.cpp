#include "QvtFsStub/MemberFileWriter.h"

#include <cerrno>

#include "Base/LastError.h"
#include "Platform/Posix/FolderAt.h"
#include "Platform/Posix/Transfer.h"

namespace Qvt {

CMemberFileWriter::CMemberFileWriter() : mThread([this] { Run(); }) {}

CMemberFileWriter::~CMemberFileWriter()
{
    {
        const std::lock_guard lock(mMutex);
        mStop = true;
    }
    mWork.notify_one();
    mThread.join();
}

void CMemberFileWriter::Write(SFile file)
{
    std::unique_lock lock(mMutex);
    mRoom.wait(lock, [this] { return mQueuedBytes < kQueuedBytes && mQueue.size() < kQueuedFiles; });
    mQueuedBytes += file.data.size();
    mQueue.push_back(std::move(file));
    // The thread is woken for a batch of files, not for each: a wake is a
    // system call here and a switch of threads there.
    const bool batch = mQueue.size() >= kBatchFiles || mQueuedBytes >= kBatchBytes;
    lock.unlock();
    if (batch)
        mWork.notify_one();
}

CErrorState CMemberFileWriter::Drain(std::vector<std::string>& unwritten)
{
    mWork.notify_one();
    std::unique_lock lock(mMutex);
    mRoom.wait(lock, [this] { return mQueue.empty() && !mBusy; });
    unwritten = std::move(mUnwritten);
    mUnwritten.clear();
    return mFailure;
}

void CMemberFileWriter::Run()
{
    std::unique_lock lock(mMutex);
    for (;;) {
        mWork.wait(lock, [this] { return mStop || !mQueue.empty(); });
        if (mQueue.empty())
            return;
        SFile file = std::move(mQueue.front());
        mQueue.pop_front();
        mBusy = true;
        const bool failedBefore = mFailure.IsError();
        lock.unlock();
        const CErrorState result = failedBefore ? CErrorState() : WriteFile(file);
        const size_t size = file.data.size();
        std::string relative = std::move(file.relative);
        file = SFile();
        lock.lock();
        mQueuedBytes -= size;
        mBusy = false;
        if (failedBefore)
            mUnwritten.push_back(std::move(relative));
        else if (result.IsError())
            mFailure = result;
        mRoom.notify_all();
    }
}

CErrorState CMemberFileWriter::WriteFile(SFile& file)
{
    if (const int error = file.data.empty() ? 0 : Posix::WriteAll(file.fd.Get(), file.data.data(), file.data.size());
        error != 0)
        return CErrorState(eQvtError_FileWrite,
                           Win32::Win32ErrorFromErrno(error == Posix::kNothingMoved ? ENOSPC : error));
    // The date before the read-only attribute, which would otherwise keep
    // the file from being changed; failures of either are not the member's.
    if (file.date)
        static_cast<void>(Posix::SetModificationTime(file.fd.Get(), nullptr, *file.date));
    if (file.readOnly)
        static_cast<void>(Posix::RemoveWritePermissions(file.fd.Get()));
    if (const int error = file.fd.Close(); error != 0)
        return CErrorState(eQvtError_FileWrite, Win32::Win32ErrorFromErrno(error));
    return {};
}

} // namespace Qvt
