// The metadata a mounted FAT volume has changed in memory and not yet
// written, and the order it goes out in. Operations on paths (making,
// removing, renaming, times and attributes) and the entries of written files
// change only the FAT and the folders held in memory, which mark their
// changed sectors; a commit writes what is marked in two ordered steps:
//   1. every changed FAT sector of every copy (and the FSInfo sector at the
//      file system's flush and detach: its counts are only a hint, not worth
//      a command at each file), and the sectors of folders made since the
//      last commit (which no entry on the volume names yet), in one call;
//   2. then every changed sector of the other folders, in one call.
// A file's data is written before its cluster is in the FAT (data writes are
// not gathered), so a cut before, within or between the steps leaves at most
// lost clusters and a chain longer than its entry's size: never an entry
// that names clusters the FAT on the volume does not give it. Clusters an
// entry gives up are held (FatTable.h) until the step that writes that entry
// is done, so that neither the FAT on the volume frees them nor another file
// takes them while the volume may still name them.
//
// Commits come at a file's flush and at the close of a written file, at the
// file system's flush and detach, when free clusters are wanted that only
// held ones can give, and when more than kChangeBound changes are waiting,
// which bounds what a cut undoes and the folders that must stay in memory
// to be written. The file system's flush and detach then write the FAT once
// more, with the clusters the commit let go of.
//
// The commit at a written file's close copies what it writes and lets the
// volume's lock go while the two steps go out, so that the next file's
// operations (and its data) go on meanwhile. Commits reach the volume in
// the order they were taken, each step after the one before; what one
// releases (its held clusters) is let go of under the lock once it is
// written (Settle). A commit that fails, and every one taken before that
// failure was settled, writes nothing more and leaves everything marked
// again, to be written whole by the next.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "Platform/FileSystem/Fat/FatFolders.h"
#include "Platform/FileSystem/Fat/FatSectorIo.h"
#include "Platform/FileSystem/Fat/FatTable.h"

namespace Qvt::Fs::Fat {

class CFatWriteBack {
public:
    // A change to names or entries made in memory: each dirties a few
    // folder sectors at most, so the bound keeps those to about a thousand
    // sectors (half a megabyte), and a commit (two calls to the volume) to
    // well under one per hundred changes.
    static constexpr uint32_t kChangeBound = 256;

    CFatWriteBack(CFatSectorIo& io, CFatTable& fat, CFatFolders& folders);

    // Everything marked, in the two steps; then the held clusters freed in
    // memory (written with the FAT next time): 0 or the volume's error
    // (what failed stays marked). Commits written outside the lock go out
    // first.
    [[nodiscard]] int Commit(bool withFsInfo = false);
    // Commit, with the volume's lock `lock` (held alone) let go while the
    // steps are written; held again on return.
    [[nodiscard]] int CommitOutsideLock(std::unique_lock<std::shared_mutex>& lock);
    // Waits for the commits written outside the lock and settles them: then
    // the FAT, the folders and the held clusters say what the volume holds.
    void Quiesce();
    // The FAT, FSInfo and `extra` (a run of the reserved sectors, or none)
    // in one call, as the dirty flags are set and cleared.
    [[nodiscard]] int WriteTable(const SSectorRun* extra);
    // One change more; a commit once more than the bound are waiting.
    void Changed();
    // `clusters` free clusters at hand, committing to free held ones when
    // only they make up the number: 0, ENOSPC, or the commit's error.
    [[nodiscard]] int MakeRoom(uint32_t clusters);

private:
    struct SCopy; // a commit's sectors, copied, and what it lets go of

    // The first step's runs into mRuns, of the folders `held`.
    void CollectFirstStep(const std::vector<std::shared_ptr<CFatDirectory>>& held, bool withFsInfo);
    // Appends the runs of `from` to `to`, their bytes copied into `bytes`.
    static void CopyRuns(const std::vector<SSectorRun>& from, std::vector<SSectorRun>& to,
                         std::vector<std::unique_ptr<uint8_t[]>>& bytes, uint32_t sectorBytes);
    // Lets go of what the written commits release, or marks again what the
    // failed ones did not write; under the volume's lock.
    void Settle();

    CFatSectorIo& mIo;
    CFatTable& mFat;
    CFatFolders& mFolders;
    uint32_t mChanges = 0;
    std::vector<SSectorRun> mRuns;

    // The turns of commits written outside the lock.
    std::mutex mTurnMutex;
    std::condition_variable mTurn;
    uint64_t mNextTicket = 0;  // the next commit's
    uint64_t mServing = 0;     // the commit whose steps go out now
    uint64_t mFailures = 0;    // commits failed so far
    uint64_t mSettled = 0;     // of those, settled (under the volume's lock)
    int mFailure = 0;          // the last one's error
    std::vector<std::shared_ptr<SCopy>> mFinished; // to settle
};

} // namespace Qvt::Fs::Fat
