/*
 * Writes small members' files on one background thread while the extraction goes on. Write queues
 * a file, blocking while the queue holds too many bytes or files, and wakes the thread only once a
 * batch gathers. Run takes the files off the queue one at a time and works outside the lock.
 * WriteFile inflates stored bytes, writes them, sets the date and read-only bit, and closes the
 * file. Drain waits for an empty, idle queue, then answers the first failure and the files left
 * unwritten after it.
 */
#include "QvtFsStub/MemberFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Base/LastError.h"
#include "Platform/Posix/FolderAt.h"
#include "Platform/Posix/Transfer.h"
#include "Shared/FsArchive/FSImage.h"

namespace Qvt {
namespace {

// A member's stored bytes, read by the decompressor.
class CStoredInput final : public CStream {
public:
    // The bytes stay owned by the queued file, which must outlive this stream.
    explicit CStoredInput(const std::vector<uint8_t>& bytes) : mBytes(bytes) { RaiseHighWater(bytes.size()); }

    CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) override
    {
        // Past the end a read moves nothing and still succeeds: with 10 bytes left, a count of
        // 4096 moves 10 and the next read moves 0.
        const uint64_t left = mPosition < mBytes.size() ? mBytes.size() - mPosition : 0;
        moved = static_cast<uint32_t>(std::min<uint64_t>(count, left));
        if (moved != 0)
            std::memcpy(buffer, mBytes.data() + mPosition, moved);
        mPosition += moved;
        return {};
    }
    CErrorState Write(uint32_t, const void*) override { return CErrorState(eQvtError_InvalidArgument); }
    CErrorState Flush() override { return {}; }

private:
    const std::vector<uint8_t>& mBytes;
};

// The inflated bytes, appended to a buffer kept from member to member.
class CInflatedOutput final : public CStream {
public:
    // Clearing keeps the vector's capacity, so later members reuse its allocation.
    explicit CInflatedOutput(std::vector<uint8_t>& bytes) : mBytes(bytes) { mBytes.clear(); }

    CErrorState Read(uint32_t, void*, uint32_t& moved) override
    {
        moved = 0;
        return CErrorState(eQvtError_InvalidArgument);
    }
    CErrorState Write(uint32_t count, const void* buffer) override
    {
        const auto* const data = static_cast<const uint8_t*>(buffer);
        mBytes.insert(mBytes.end(), data, data + count);
        return {};
    }
    CErrorState Flush() override { return {}; }

private:
    std::vector<uint8_t>& mBytes;
};

// Reports nobody sees: the extraction reports for the member.
class CNoProgress final : public IFSProgress {
public:
    CErrorState UpdateProgress(uint32_t, const char*, uint32_t, uint32_t) override { return {}; }
};

} // namespace

CMemberFileWriter::CMemberFileWriter()
{
    mThread = std::thread([this] { Run(); });
}

CMemberFileWriter::CMemberFileWriter(const CFSMainHeaderEx& archive)
{
    // A compressor that fails to initialise is undone, leaving the writer without one, as the
    // default constructor does.
    if (mCompress.Init(archive.GetAlgorithm(), archive.GetLevel(), true).IsError() && mCompress.IsInitialized())
        static_cast<void>(mCompress.Uninit());
    mThread = std::thread([this] { Run(); });
}

size_t CMemberFileWriter::Weight(const SFile& file)
{
    // A stored member counts its stored bytes plus what they inflate to, since both are held while
    // it is written: 1000 stored bytes inflating to 4000 weigh 5000.
    return file.data.size() + (file.stored != nullptr ? file.stored->GetUncompressedSize() : 0);
}

CMemberFileWriter::~CMemberFileWriter()
{
    {
        const std::lock_guard lock(mMutex);
        // Run returns only once the queue is empty, so the join waits until every queued file is
        // written or listed as unwritten.
        mStop = true;
    }
    mWork.notify_one();
    mThread.join();
}

void CMemberFileWriter::Write(SFile file)
{
    std::unique_lock lock(mMutex);
    // Blocks while the queue is full in bytes or in files; Run's notify_all after each file wakes
    // it.
    mRoom.wait(lock, [this] { return mQueuedBytes < kQueuedBytes && mQueue.size() < kQueuedFiles; });
    mQueuedBytes += Weight(file);
    mQueue.push_back(std::move(file));
    mQueuedFiles.fetch_add(1, std::memory_order_relaxed);
    // The thread is woken for a batch of files, not for each: a wake is a
    // system call here and a switch of threads there.
    const bool batch = mQueue.size() >= kBatchFiles || mQueuedBytes >= kBatchBytes;
    lock.unlock();
    if (batch)
        mWork.notify_one();
}

CErrorState CMemberFileWriter::Drain(std::vector<std::string>& unwritten)
{
    // Wakes the thread for a queue too short to have made a batch.
    mWork.notify_one();
    std::unique_lock lock(mMutex);
    // mBusy covers the file Run has taken off the queue but not yet finished, so an empty queue
    // alone does not end the wait.
    mRoom.wait(lock, [this] { return mQueue.empty() && !mBusy; });
    unwritten = std::move(mUnwritten);
    // The moved-from vector is cleared so the next Drain lists only files skipped since this one.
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
        // Read under the lock: once any file has failed, each later file is dequeued without being
        // written and listed as unwritten.
        const bool failedBefore = mFailure.IsError();
        lock.unlock();
        const CErrorState result = failedBefore ? CErrorState() : WriteFile(file);
        const size_t size = Weight(file);
        std::string relative = std::move(file.relative);
        // Replacing the file drops its buffers and descriptor before the lock is taken again.
        file = SFile();
        lock.lock();
        mQueuedBytes -= size;
        mQueuedFiles.fetch_sub(1, std::memory_order_relaxed);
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
    const std::vector<uint8_t>* data = &file.data;
    CErrorState inflated;
    if (file.stored != nullptr) {
        CStoredInput input(file.data);
        CInflatedOutput output(mInflated);
        CNoProgress progress;
        inflated = CFSImage::DecompressMember(*file.stored, mCompress, input, output, progress);
        data = &mInflated;
    }
    // Empty data makes no write call.
    if (const int error = data->empty() ? 0 : Posix::WriteAll(file.fd.Get(), data->data(), data->size());
        error != 0)
        return CErrorState(eQvtError_FileWrite,
                           Win32::Win32ErrorFromErrno(error == Posix::kNothingMoved ? ENOSPC : error));
    // A failed inflate leaves what was written in the file; the file is closed and the inflate
    // error answered, unless closing failed.
    if (inflated.IsError()) {
        const int error = file.fd.Close();
        return error != 0 ? CErrorState(eQvtError_FileWrite, Win32::Win32ErrorFromErrno(error)) : inflated;
    }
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
