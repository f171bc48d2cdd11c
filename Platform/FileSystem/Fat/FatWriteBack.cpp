#include "Platform/FileSystem/Fat/FatWriteBack.h"

#include <cerrno>
#include <memory>

namespace Qvt::Fs::Fat {

CFatWriteBack::CFatWriteBack(CFatSectorIo& io, CFatTable& fat, CFatFolders& folders)
    : mIo(io), mFat(fat), mFolders(folders)
{
}

int CFatWriteBack::Commit(bool withFsInfo)
{
    const std::vector<std::shared_ptr<CFatDirectory>> held = mFolders.Held();
    // 1. The FAT, FSInfo, and the folders no entry on the volume names yet.
    mRuns.clear();
    mFat.CollectRuns(mRuns, withFsInfo);
    for (const auto& folder : held) {
        if (folder->fresh) {
            folder->DirtyRuns(mRuns);
        }
    }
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

int CFatWriteBack::WriteTable(const SSectorRun* extra)
{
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
