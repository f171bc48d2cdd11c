#include "Platform/FileSystem/Fat/FatWriteBack.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace Qvt::Fs::Fat {

CFatWriteBack::CFatWriteBack(CFatSectorIo& io, CFatTable& fat, CFatFolders& folders)
    : mIo(io), mFat(fat), mFolders(folders)
{
}

// A commit written outside the volume's lock: its sectors as they were when
// it was taken, the folders they belong to (kept in memory meanwhile), and
// the held clusters it lets go of.
struct CFatWriteBack::SCopy {
    uint64_t ticket = 0;
    uint64_t failures = 0; // failures settled when it was taken
    std::vector<std::unique_ptr<uint8_t[]>> bytes;
    std::vector<SSectorRun> first;
    std::vector<SSectorRun> second;
    std::vector<std::shared_ptr<CFatDirectory>> fresh;   // written in the first step
    std::vector<std::shared_ptr<CFatDirectory>> folders; // written in the second
    SHeldPart held;
    int result = 0;
};

void CFatWriteBack::CollectFirstStep(const std::vector<std::shared_ptr<CFatDirectory>>& held, bool withFsInfo)
{
    // The FAT, FSInfo, and the folders no entry on the volume names yet.
    mRuns.clear();
    mFat.CollectRuns(mRuns, withFsInfo);
    for (const auto& folder : held) {
        if (folder->fresh) {
            folder->DirtyRuns(mRuns);
        }
    }
}

int CFatWriteBack::Commit(bool withFsInfo)
{
    Quiesce();
    const std::vector<std::shared_ptr<CFatDirectory>> held = mFolders.Held();
    // 1. The FAT, FSInfo, and the new folders.
    CollectFirstStep(held, withFsInfo);
    int r = mIo.WriteRuns(mRuns);
    mFat.Written(r == 0);
    if (r != 0) {
        return r;
    }
    for (const auto& folder : held) {
        if (folder->fresh) {
            folder->MarkClean();
        }
    }
    // 2. The other folders' entries.
    mRuns.clear();
    for (const auto& folder : held) {
        folder->DirtyRuns(mRuns);
    }
    r = mIo.WriteRuns(mRuns);
    if (r != 0) {
        return r;
    }
    for (const auto& folder : held) {
        folder->MarkClean();
    }
    // The entries that gave clusters up are on the volume now.
    mFat.ReleaseHeld();
    mChanges = 0;
    return 0;
}

void CFatWriteBack::CopyRuns(const std::vector<SSectorRun>& from, std::vector<SSectorRun>& to,
                             std::vector<std::unique_ptr<uint8_t[]>>& bytes, uint32_t sectorBytes)
{
    for (const SSectorRun& run : from) {
        const size_t length = size_t(run.count) * sectorBytes;
        bytes.push_back(std::make_unique_for_overwrite<uint8_t[]>(length));
        std::memcpy(bytes.back().get(), run.data, length);
        to.push_back({run.sector, run.count, bytes.back().get()});
    }
}

int CFatWriteBack::CommitOutsideLock(std::unique_lock<std::shared_mutex>& lock)
{
    Settle();
    auto copy = std::make_shared<SCopy>();
    copy->failures = mSettled;
    const uint32_t sectorBytes = mIo.SectorBytes();
    const std::vector<std::shared_ptr<CFatDirectory>> held = mFolders.Held();
    // The steps of Commit, copied; what they hold counts as written until
    // Settle says otherwise.
    CollectFirstStep(held, false);
    for (const auto& folder : held) {
        if (folder->fresh) {
            copy->fresh.push_back(folder);
        }
    }
    CopyRuns(mRuns, copy->first, copy->bytes, sectorBytes);
    mFat.Written(true);
    for (const auto& folder : copy->fresh) {
        folder->MarkClean();
    }
    mRuns.clear();
    for (const auto& folder : held) {
        const size_t before = mRuns.size();
        folder->DirtyRuns(mRuns);
        if (mRuns.size() != before) {
            copy->folders.push_back(folder);
            folder->MarkClean();
        }
    }
    CopyRuns(mRuns, copy->second, copy->bytes, sectorBytes);
    mChanges = 0;
    if (copy->first.empty() && copy->second.empty()) {
        return 0; // what is held waits for the next commit
    }
    // Once this commit is written, so are all taken before it: every entry
    // that gave up a cluster held now is on the volume.
    copy->held = mFat.TakeHeld();
    {
        std::lock_guard turn(mTurnMutex);
        copy->ticket = mNextTicket++;
    }

    lock.unlock();
    {
        std::unique_lock turn(mTurnMutex);
        mTurn.wait(turn, [&] { return mServing == copy->ticket; });
        // A failure not yet settled when this copy was taken may have left
        // out what its entries rely on.
        if (mFailures != copy->failures) {
            copy->result = mFailure;
        }
    }
    if (copy->result == 0) {
        copy->result = mIo.WriteRuns(copy->first);
    }
    if (copy->result == 0) {
        copy->result = mIo.WriteRuns(copy->second);
    }
    {
        std::lock_guard turn(mTurnMutex);
        if (copy->result != 0 && mFailures == copy->failures) {
            ++mFailures;
            mFailure = copy->result;
        }
        mFinished.push_back(copy);
        ++mServing;
    }
    mTurn.notify_all();
    lock.lock();
    Settle();
    return copy->result;
}

void CFatWriteBack::Quiesce()
{
    {
        std::unique_lock turn(mTurnMutex);
        mTurn.wait(turn, [&] { return mServing == mNextTicket; });
    }
    Settle();
}

void CFatWriteBack::Settle()
{
    std::vector<std::shared_ptr<SCopy>> finished;
    {
        std::lock_guard turn(mTurnMutex);
        finished.swap(mFinished);
        mSettled = mFailures;
    }
    for (const auto& copy : finished) {
        if (copy->result == 0) {
            mFat.ReleaseHeld(copy->held);
            continue;
        }
        // What it copied may not be on the volume: all of it is written
        // again, and its new folders go first again.
        mFat.RestoreHeld(std::move(copy->held));
        mFat.MarkAllDirty();
        for (const auto& folder : copy->fresh) {
            folder->MarkAllDirty();
            folder->fresh = true;
        }
        for (const auto& folder : copy->folders) {
            folder->MarkAllDirty();
        }
    }
}

int CFatWriteBack::WriteTable(const SSectorRun* extra)
{
    Quiesce();
    mRuns.clear();
    mFat.CollectRuns(mRuns, true);
    if (extra != nullptr) {
        mRuns.push_back(*extra);
    }
    const int r = mIo.WriteRuns(mRuns);
    mFat.Written(r == 0);
    return r;
}

void CFatWriteBack::Changed()
{
    if (++mChanges > kChangeBound) {
        // An error stays marked for the next commit, which reports it.
        (void)Commit();
    }
}

int CFatWriteBack::MakeRoom(uint32_t clusters)
{
    if (mFat.FreeCount() >= clusters) {
        return 0;
    }
    if (uint64_t(mFat.FreeCount()) + mFat.HeldCount() < clusters) {
        return ENOSPC;
    }
    const int r = Commit();
    if (r != 0) {
        return r;
    }
    return mFat.FreeCount() >= clusters ? 0 : ENOSPC;
}

} // namespace Qvt::Fs::Fat
