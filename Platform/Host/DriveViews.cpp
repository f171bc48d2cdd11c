#include "Platform/Host/DriveViews.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DriveView/DetachMount.h"
#include "Platform/DriveView/ViewMounts.h"
#include "Platform/DriveView/ViewProtocol.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Posix/OwnFolder.h"
#include "Platform/Posix/SharedMemoryFile.h"
#include "Platform/Win32/VolumeApi.h"

extern char** environ;

namespace Nt::Host {
namespace {

using namespace std::chrono_literals;
namespace View = Qvt::DriveView;
using Clock = std::chrono::steady_clock;

// How long a view may take to flush or to let go before the host stops
// waiting; how long, all together, when the host stops (its systemd unit
// gives it 60 s, and its units are shut down after the views); and how
// often a medium's view is restarted after it ended on its own.
constexpr auto kViewAnswerTime = 60s;
constexpr auto kViewStopTime = 20s;
constexpr auto kViewEndTime = 5s; // for a killed view to be gone
constexpr int kRestartsPerMedium = 3;
// The uid and gid the kernel shows for an id it cannot map ("nobody").
constexpr uid_t kOverflowId = 65534;
// The longest line a view says: one that goes past it is no view's.
constexpr size_t kLongestLine = 64;

// One running view program.
struct SView {
    SView() = default;
    SView(const SView&) = delete;
    SView& operator=(const SView&) = delete;
    ~SView()
    {
        if (control >= 0)
            ::close(control);
    }

    char letter = 0;
    uid_t uid = 0; // its owner's, as its mounts are
    gid_t gid = 0;
    pid_t pid = -1;
    int control = -1;
    // Its mounts, made and taken away under their own lock; none is made
    // once the host has begun to take them away.
    std::mutex mountsMutex;
    bool volumeMounted = false;
    bool folderMounted = false;
    bool mountsClosed = false;
    std::mutex mutex;
    std::condition_variable changed;
    // The flushes asked of it and answered, which it answers in order,
    // and the answers nobody has taken yet, by the ask's number.
    long flushesAsked = 0;
    long flushesAnswered = 0;
    std::map<long, long> flushAnswers;
    bool ready = false;    // said "ready": it serves its mounts
    bool detached = false; // answered "detached"
    bool asked = false;    // the host asked it to let go
    Clock::time_point deadline; // by which it must have let go
    bool released = false; // let go or ended, and its mounts are gone
    bool exited = false;
};

// The storage stack's handlers hold the views while they serve, so that a
// storage thread in a call keeps them alive after the host let them go.
class CDriveViews final : public IDriveViews, public std::enable_shared_from_this<CDriveViews> {
public:
    // False when drives/ cannot be the host's own folder.
    bool Start(const std::string& root, const std::string& program, gid_t socketGroup)
    {
        std::lock_guard lock(mMutex);
        mDrives = root + "/" + View::kDrivesFolder;
        mProgram = program;
        mSocketGroup = socketGroup;
        // The folder is held from here on and every mount point is reached
        // through it: only the host writes in it, so nothing another user
        // placed there is ever unmounted, given away or mounted over.
        // Others may pass through to the folder of a unit they own; the
        // folders' own modes keep everyone else out.
        const mode_t mode = ::geteuid() == 0 ? 0711 : 0700;
        int error = 0;
        const Qvt::Posix::CUniqueFd rootFolder = Qvt::Posix::OpenFolder(root, error);
        if (rootFolder.Valid())
            mDrivesFolder = Qvt::Posix::HoldOwnFolderAt(rootFolder.Get(), View::kDrivesFolder, mode, false, error);
        if (!mDrivesFolder.Valid() || ::fchmod(mDrivesFolder.Get(), mode) != 0) {
            std::fprintf(stderr, "qvtarken: no drive views: %s is not the host's own folder\n", mDrives.c_str());
            Qvt::Log::LogLine(Qvt::Log::ELevel::Error, "no drive views: %s is not the host's own folder (%s)",
                              mDrives.c_str(), Qvt::Log::OsErrorText(error).c_str());
            return false;
        }
        ClearStale();
        mRunning = true;
        mWorker = std::thread([this] { Work(); });
        const std::shared_ptr<CDriveViews> self = shared_from_this();
        SetVolumeViewHandlers([self](char letter) { self->Queue(letter, true); },
                              [self](char letter, EVolumeViewRequest request) { return self->Ask(letter, request); });
        return true;
    }

    void Enable() override
    {
        std::lock_guard lock(mMutex);
        mEnabled = true;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            mQueue.push_back({letter, false});
        mWake.notify_all();
    }

    void Stop() override
    {
        {
            std::lock_guard lock(mMutex);
            if (!mRunning)
                return;
        }
        SetVolumeViewHandlers({}, {});
        {
            std::lock_guard lock(mMutex);
            mRunning = false;
            mWake.notify_all();
        }
        mWorker.join();
        // Side by side, all of them within the stop's time; a request that
        // was asking one to let go meanwhile gives it no more time.
        for (;;) {
            std::vector<std::shared_ptr<SView>> views;
            {
                std::lock_guard lock(mMutex);
                mStopping = true;
                for (const auto& [letter, view] : mViews)
                    views.push_back(view);
                mViews.clear();
                for (const std::shared_ptr<SView>& view : mLettingGo)
                    if (!Released(*view))
                        views.push_back(view);
            }
            if (views.empty())
                return;
            for (const std::shared_ptr<SView>& view : views)
                BeginLetGo(view, kViewStopTime);
            for (const std::shared_ptr<SView>& view : views)
                AwaitRelease(*view);
        }
    }

private:
    struct SWork {
        char letter;
        bool mediumChanged;
    };

    static std::string FolderName(char letter) { return std::string(1, letter); }
    static std::string VolumeFileName(char letter) { return FolderName(letter) + View::kVolumeFileSuffix; }
    std::string FolderOf(char letter) const { return mDrives + "/" + FolderName(letter); }
    std::string VolumeFileOf(char letter) const { return mDrives + "/" + VolumeFileName(letter); }

    // Takes the mounts of `letter` out of the tree lazily, then their mount
    // points. Nothing is looked at first: a look at the mount would wait on
    // a view that does not answer.
    void Clear(char letter) const
    {
        const int drives = mDrivesFolder.Get();
        View::DetachMountAt(drives, FolderName(letter), FolderOf(letter));
        View::DetachMountAt(drives, VolumeFileName(letter), VolumeFileOf(letter));
        ::unlinkat(drives, FolderName(letter).c_str(), AT_REMOVEDIR);
        ::unlinkat(drives, VolumeFileName(letter).c_str(), 0);
    }

    // The mounts of `view`, which makes no further one.
    void ClearMounts(SView& view) const
    {
        std::lock_guard mounts(view.mountsMutex);
        view.mountsClosed = true;
        Clear(view.letter);
        view.volumeMounted = false;
        view.folderMounted = false;
    }

    // What views of an earlier host left: mounts whose program is gone.
    void ClearStale() const
    {
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            Clear(letter);
    }

    void Queue(char letter, bool mediumChanged)
    {
        std::lock_guard lock(mMutex);
        mQueue.push_back({letter, mediumChanged});
        mWake.notify_all();
    }

    void Work()
    {
        std::unique_lock lock(mMutex);
        for (;;) {
            mWake.wait(lock, [&] { return !mRunning || (mEnabled && !mQueue.empty()); });
            if (!mRunning)
                return;
            const SWork work = mQueue.front();
            mQueue.pop_front();
            lock.unlock();
            Reconcile(work);
            lock.lock();
        }
    }

    // A changed medium ends the view of the one before; a medium that is
    // there gets a view unless it had one that let go on request or ended
    // on its own too often, or the driver is ejecting it (until it has
    // gone: the notices of its arrival may come after the eject began). A
    // new view waits until the one before it has let go (whose end looks at
    // the letter again), and nothing here waits for a view: the other
    // letters go on meanwhile.
    void Reconcile(const SWork& work)
    {
        std::shared_ptr<SView> running = Find(work.letter);
        if (running && work.mediumChanged) {
            Forget(running);
            BeginLetGo(running, kViewAnswerTime);
            running.reset();
        }
        if (work.mediumChanged) {
            std::lock_guard lock(mMutex);
            mLetGo.erase(work.letter);
            mRestarts.erase(work.letter);
        }
        Qvt::Win32::SVolumeRecord record;
        const bool medium = Qvt::Win32::ReadVolumeRecord(work.letter, record) && record.medium;
        if (!medium) {
            std::lock_guard lock(mMutex);
            mEjecting.erase(work.letter);
        }
        if (running || LettingGo(work.letter) || !medium)
            return;
        {
            std::lock_guard lock(mMutex);
            if (mLetGo.count(work.letter) != 0 || mEjecting.count(work.letter) != 0 ||
                mRestarts[work.letter] > kRestartsPerMedium)
                return;
            ++mRestarts[work.letter];
        }
        Launch(work.letter);
    }

    // Takes `view` out of the running ones, unless another took its letter;
    // whether it was there.
    bool Forget(const std::shared_ptr<SView>& view)
    {
        std::lock_guard lock(mMutex);
        const auto found = mViews.find(view->letter);
        if (found == mViews.end() || found->second != view)
            return false;
        mViews.erase(found);
        return true;
    }

    // The view of `letter` that is letting go, or null.
    std::shared_ptr<SView> LettingGo(char letter)
    {
        std::lock_guard lock(mMutex);
        for (const std::shared_ptr<SView>& view : mLettingGo)
            if (view->letter == letter)
                return view;
        return nullptr;
    }

    std::shared_ptr<SView> Find(char letter)
    {
        std::lock_guard lock(mMutex);
        const auto found = mViews.find(letter);
        return found == mViews.end() ? nullptr : found->second;
    }

    // The account of `uid` (or, without `uid`, the one named `name`):
    // whether there is one, and its ids.
    static bool Account(const uid_t* uid, const char* name, uid_t& accountUid, gid_t& accountGid)
    {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        const int error = uid != nullptr ? ::getpwuid_r(*uid, &entry, buffer, sizeof buffer, &found)
                                         : ::getpwnam_r(name, &entry, buffer, sizeof buffer, &found);
        if (error != 0 || found == nullptr)
            return false;
        accountUid = found->pw_uid;
        accountGid = found->pw_gid;
        return true;
    }

    // The unit's owner as the driver names it, else the host's own user,
    // with the group of the owner's account. An owner the driver does not
    // know is nobody; an owner without an account has nobody's group.
    static void OwnerOf(char letter, uid_t& uid, gid_t& gid)
    {
        uid = ::geteuid();
        gid = ::getegid();
        for (const SLetteredUnit& unit : LetteredUnits()) {
            ULONG owner = 0;
            if (unit.letter != letter || !ScsiPortUnitOwner(unit.port, unit.target, owner))
                continue;
            uid = static_cast<uid_t>(owner);
            const bool known = uid != static_cast<uid_t>(-1);
            if (known && Account(&uid, nullptr, uid, gid))
                return;
            uid_t nobody = kOverflowId;
            gid_t nobodyGroup = kOverflowId;
            Account(nullptr, "nobody", nobody, nobodyGroup);
            uid = known ? uid : nobody;
            gid = nobodyGroup;
        }
    }

    void Launch(char letter)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        // The view's end becomes its descriptor 3 (dup2 onto itself would
        // leave close-on-exec set).
        const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, View::kControlDescriptor + 1);
        ::close(pair[1]);
        uid_t uid = 0;
        gid_t gid = 0;
        OwnerOf(letter, uid, gid);
        // The view runs as the owner, in no group but the owner's own and
        // the one that reaches the host.
        std::vector<std::string> arguments{mProgram, "--letter", std::string(1, letter), "--owner",
                                           std::to_string(uid) + ":" + std::to_string(gid)};
        if (mSocketGroup != static_cast<gid_t>(-1) && mSocketGroup != gid)
            arguments.insert(arguments.end(), {"--groups", std::to_string(mSocketGroup)});
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment{"QVT_ROOT=" + mDrives.substr(0, mDrives.rfind('/'))};
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp(*entry, "QVT_ROOT=", 9) != 0)
                environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        // The view is known before it runs: a lock asked for while it starts
        // waits for its answer, which it gives once its opens of the unit
        // are named a view's.
        auto view = std::make_shared<SView>();
        view->letter = letter;
        view->uid = uid;
        view->gid = gid;
        view->control = pair[0];
        {
            std::lock_guard lock(mMutex);
            mViews[letter] = view;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs, View::kControlDescriptor);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, mProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(theirs);
        if (spawned != 0) {
            std::fprintf(stderr, "qvtarken: cannot run %s: %s\n", mProgram.c_str(), std::strerror(spawned));
            Forget(view);
            // Nothing was ever pending in it: whoever waits may go on.
            std::lock_guard lock(view->mutex);
            view->exited = true;
            view->changed.notify_all();
            return;
        }
        {
            std::lock_guard lock(view->mutex);
            view->pid = pid;
        }
        // The reader holds the view until it has seen the program end, and
        // the views as long as it runs.
        std::thread([self = shared_from_this(), view] { self->Listen(view); }).detach();
    }

    // The view's lines, until it ends; then what it left is cleared.
    void Listen(const std::shared_ptr<SView>& view)
    {
        std::string pending;
        char buffer[256];
        for (;;) {
            const ssize_t got = ::read(view->control, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                Heard(*view, pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            // What the view says is its owner's word: one that says
            // nothing sensible is ended.
            if (pending.size() > kLongestLine) {
                std::lock_guard lock(view->mutex);
                ::kill(view->pid, SIGKILL);
                break;
            }
        }
        int status = 0;
        while (::waitpid(view->pid, &status, 0) < 0 && errno == EINTR) {
        }
        SetVolumeFilesOpen(view->letter, false);
        bool asked = false;
        {
            std::lock_guard lock(view->mutex);
            view->exited = true;
            asked = view->asked;
            view->changed.notify_all();
        }
        if (!asked) {
            // Ended on its own (killed, crashed on its volume): its mounts
            // go, and the medium gets a new view.
            ClearMounts(*view);
            if (Forget(view))
                Queue(view->letter, false);
        }
    }

    void Heard(SView& view, const std::string& line)
    {
        long value = 0;
        char word[16] = {};
        if (std::sscanf(line.c_str(), "%15s %ld", word, &value) < 1)
            return;
        const std::string said = word;
        if (said == View::kSayFiles) {
            SetVolumeFilesOpen(view.letter, value != 0);
            return;
        }
        if (said == View::kSayMountVolume || said == View::kSayMountFolder) {
            MountFor(view, said == View::kSayMountFolder, value != 0);
            return;
        }
        std::lock_guard lock(view.mutex);
        // An answer to no flush asked is no answer.
        if (said == View::kSayFlushed && view.flushesAnswered < view.flushesAsked)
            view.flushAnswers[++view.flushesAnswered] = value;
        else if (said == View::kSayReady)
            view.ready = true;
        else if (said == View::kSayDetached)
            view.detached = true;
        else if (said == View::kSayFailed)
            std::fprintf(stderr, "qvtarken: the view of %c: cannot start: %s\n", view.letter,
                         std::strerror(static_cast<int>(value)));
        view.changed.notify_all();
    }

    bool Ask(char letter, EVolumeViewRequest request)
    {
        std::shared_ptr<SView> view = Find(letter);
        if (request != EVolumeViewRequest::Flush) {
            // A view asked to let go stays so until its medium changes.
            {
                std::lock_guard lock(mMutex);
                if (request == EVolumeViewRequest::DetachNoWait)
                    mEjecting.insert(letter);
            }
            if (view) {
                {
                    std::lock_guard lock(mMutex);
                    mLetGo.insert({letter, true});
                }
                Forget(view);
                BeginLetGo(view, kViewAnswerTime);
            } else {
                view = LettingGo(letter);
            }
            if (!view)
                return true;
            if (request == EVolumeViewRequest::Detach)
                AwaitRelease(*view);
            // What the medium's leaving waits for: a view that never served
            // (one started for it a moment ago, say) holds nothing to write.
            std::lock_guard lock(view->mutex);
            return view->released || view->detached || !view->ready;
        }
        if (!view) {
            // A view letting go flushes everything first.
            if (const std::shared_ptr<SView> ending = LettingGo(letter))
                AwaitRelease(*ending);
            return true;
        }
        // Each flush waits for its own answer: one asked while another is
        // under way covers writes the other may not have.
        std::unique_lock lock(view->mutex);
        const bool told = !view->exited && Say(*view, View::kSayFlush);
        const long asked = told ? ++view->flushesAsked : 0;
        view->changed.wait_for(lock, kViewAnswerTime,
                               [&] { return (told && view->flushesAnswered >= asked) || view->exited; });
        const auto answer = view->flushAnswers.find(asked);
        if (told && answer != view->flushAnswers.end()) {
            const bool flushed = answer->second == 0;
            view->flushAnswers.erase(answer);
            return flushed;
        }
        // A view that ended without answering holds nothing more to write
        // (a view that cannot be told is ending: its end is waited for).
        return view->exited;
    }

    // One line to the view (its mutex held), with the descriptor `fd`
    // when one is given.
    static bool Say(SView& view, const std::string& word, int fd = -1)
    {
        const std::string line = word + "\n";
        return Qvt::Posix::SendAllWithFds(view.control, line.data(), line.size(), &fd, fd >= 0 ? 1 : 0) == 0;
    }

    // A mount the view asks for: made on its letter's mount point for its
    // owner, once of each kind, and handed over as its FUSE descriptor. A
    // root host serving another user's unit lets others in for the kernel
    // to check the modes the view gives (the owner's, 0700 and 0600), so
    // that the owner and root reach it and nobody else.
    void MountFor(SView& view, bool folder, bool readOnly)
    {
        int error = EBUSY;
        int fuse = -1;
        {
            std::lock_guard mounts(view.mountsMutex);
            bool& mounted = folder ? view.folderMounted : view.volumeMounted;
            if (!view.mountsClosed && !mounted) {
                View::SViewMount mount;
                mount.name = folder ? FolderName(view.letter) : VolumeFileName(view.letter);
                mount.path = mDrives + "/" + mount.name;
                mount.source = "qvt-" + mount.name;
                mount.folder = folder;
                mount.readOnly = readOnly;
                mount.allowOther = view.uid != ::geteuid();
                mount.uid = view.uid;
                mount.gid = view.gid;
                fuse = View::MountViewAt(mDrivesFolder.Get(), mount, error);
                mounted = fuse >= 0;
                if (!mounted)
                    std::fprintf(stderr, "qvtarken: cannot mount %s: %s\n", mount.path.c_str(),
                                 std::strerror(error));
            }
        }
        {
            std::lock_guard lock(view.mutex);
            Say(view, std::string(View::kSayMounted) + " " + std::to_string(fuse >= 0 ? 0 : error), fuse);
        }
        if (fuse >= 0)
            ::close(fuse);
    }

    // Begins to let `view` go, unless that has begun, giving it `patience`
    // to answer (a later call may give it less, never more). A thread of its
    // own asks it, waits, and ends it when its time is up; whoever must
    // know it has gone waits for its release, and nobody else does.
    void BeginLetGo(const std::shared_ptr<SView>& view, Clock::duration patience)
    {
        {
            std::lock_guard lock(mMutex);
            if (mStopping)
                patience = std::min<Clock::duration>(patience, kViewStopTime);
        }
        {
            std::lock_guard lock(view->mutex);
            const Clock::time_point deadline = Clock::now() + patience;
            const bool begun = std::exchange(view->asked, true);
            if (!begun || deadline < view->deadline) {
                view->deadline = deadline;
                view->changed.notify_all();
            }
            if (begun)
                return;
        }
        {
            std::lock_guard lock(mMutex);
            mLettingGo.insert(view);
        }
        std::thread([self = shared_from_this(), view] { self->LetGo(view); }).detach();
    }

    // Asks the view to flush and let go and waits for its answer (or end)
    // until its deadline, then ends it. A view that does not serve yet has
    // taken no data to write, and may be waiting on a host that has stopped
    // taking connections: it is ended at once. Its mounts leave the tree
    // then; a view that let go serves EIO to whoever is still inside and
    // ends when the last has left. Its letter is looked at again: its
    // medium may be waiting for a new view.
    void LetGo(const std::shared_ptr<SView>& view)
    {
        {
            std::unique_lock lock(view->mutex);
            const auto answered = [&] { return view->detached || view->exited; };
            if (view->ready && !answered() && Say(*view, View::kSayDetach)) {
                while (!answered() && Clock::now() < view->deadline)
                    view->changed.wait_until(lock, view->deadline);
            }
            if (!answered() && view->pid > 0) {
                ::kill(view->pid, SIGKILL);
                view->changed.wait_for(lock, kViewEndTime, [&] { return view->exited; });
            }
        }
        ClearMounts(*view);
        {
            std::lock_guard lock(view->mutex);
            view->released = true;
            view->changed.notify_all();
        }
        {
            std::lock_guard lock(mMutex);
            mLettingGo.erase(view);
        }
        Queue(view->letter, false);
    }

    static void AwaitRelease(SView& view)
    {
        std::unique_lock lock(view.mutex);
        view.changed.wait(lock, [&] { return view.released; });
    }

    static bool Released(SView& view)
    {
        std::lock_guard lock(view.mutex);
        return view.released;
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::string mDrives;
    Qvt::Posix::CUniqueFd mDrivesFolder;
    std::string mProgram;
    gid_t mSocketGroup = static_cast<gid_t>(-1);
    bool mRunning = false;
    bool mEnabled = false;
    bool mStopping = false;
    std::thread mWorker;
    std::deque<SWork> mQueue;
    std::map<char, std::shared_ptr<SView>> mViews;
    std::map<char, bool> mLetGo;
    std::set<char> mEjecting; // letters whose medium the driver is ejecting
    std::set<std::shared_ptr<SView>> mLettingGo;
    std::map<char, int> mRestarts;
};

} // namespace

std::shared_ptr<IDriveViews> StartDriveViews(const std::string& root, const std::string& program, gid_t socketGroup)
{
    auto views = std::make_shared<CDriveViews>();
    if (!views->Start(root, program, socketGroup))
        return nullptr;
    return views;
}

} // namespace Nt::Host
