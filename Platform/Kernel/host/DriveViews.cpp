#include "Platform/Kernel/host/DriveViews.h"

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
#include <string>
#include <thread>
#include <vector>

#include "Platform/DriveView/DetachMount.h"
#include "Platform/DriveView/ViewProtocol.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Posix/OwnFolder.h"
#include "Platform/Win32/VolumeApi.h"

extern char** environ;

namespace Nt::Host {
namespace {

using namespace std::chrono_literals;
namespace View = Qvt::DriveView;

// How long a view may take to flush or to let go before the host stops
// waiting; and how often a medium's view is restarted after it ended on its own.
constexpr auto kViewAnswerTime = 60s;
constexpr auto kViewEndTime = 5s; // for a killed view to be gone
constexpr int kRestartsPerMedium = 3;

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
    pid_t pid = -1;
    int control = -1;
    std::mutex mutex;
    std::condition_variable changed;
    long flushed = -1;    // the last "flushed" answer, -1 while waiting
    bool ready = false;    // said "ready": it serves its mounts
    bool detached = false; // answered "detached"
    bool asked = false;    // the host asked it to let go
    bool exited = false;
};

class CDriveViews {
public:
    static CDriveViews& Instance()
    {
        static CDriveViews* views = new CDriveViews; // lives as long as any storage thread may call it
        return *views;
    }

    void Start(const std::string& root, const std::string& program)
    {
        std::lock_guard lock(mMutex);
        mDrives = root + "/" + View::kDrivesFolder;
        mProgram = program;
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
            return;
        }
        ClearStale();
        mRunning = true;
        mWorker = std::thread([this] { Work(); });
        SetVolumeViewHandlers([this](char letter) { Queue(letter, true); },
                              [this](char letter, EVolumeViewRequest request) { return Ask(letter, request); });
    }

    void Enable()
    {
        std::lock_guard lock(mMutex);
        mEnabled = true;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            mQueue.push_back({letter, false});
        mWake.notify_all();
    }

    void Stop()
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
        std::map<char, std::shared_ptr<SView>> views;
        {
            std::lock_guard lock(mMutex);
            views.swap(mViews);
        }
        for (auto& [letter, view] : views)
            LetGo(view);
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
    // on its own too often.
    void Reconcile(const SWork& work)
    {
        std::shared_ptr<SView> running = Find(work.letter);
        if (running && work.mediumChanged) {
            LetGo(running);
            std::lock_guard lock(mMutex);
            mViews.erase(work.letter);
            mRestarts.erase(work.letter);
            running.reset();
        }
        if (work.mediumChanged) {
            std::lock_guard lock(mMutex);
            mLetGo.erase(work.letter);
            mRestarts.erase(work.letter);
        }
        Qvt::Win32::SVolumeRecord record;
        if (running || !Qvt::Win32::ReadVolumeRecord(work.letter, record) || !record.medium)
            return;
        {
            std::lock_guard lock(mMutex);
            if (mLetGo.count(work.letter) != 0 || mRestarts[work.letter] > kRestartsPerMedium)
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

    std::shared_ptr<SView> Find(char letter)
    {
        std::lock_guard lock(mMutex);
        const auto found = mViews.find(letter);
        return found == mViews.end() ? nullptr : found->second;
    }

    // The unit's owner as the driver names it; else the host's own user.
    static void OwnerOf(char letter, uid_t& uid, gid_t& gid)
    {
        uid = ::geteuid();
        gid = ::getegid();
        for (const SLetteredUnit& unit : LetteredUnits()) {
            ULONG owner = 0;
            if (unit.letter == letter && ScsiPortUnitOwner(unit.port, unit.target, owner)) {
                uid = owner;
                passwd entry{};
                passwd* found = nullptr;
                char buffer[4096];
                gid = ::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr
                          ? found->pw_gid
                          : static_cast<gid_t>(uid);
            }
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
        std::vector<std::string> arguments{mProgram,
                                           "--letter",
                                           std::string(1, letter),
                                           "--folder",
                                           FolderOf(letter),
                                           "--volume-file",
                                           VolumeFileOf(letter),
                                           "--owner",
                                           std::to_string(uid) + ":" + std::to_string(gid)};
        if (uid != ::geteuid())
            arguments.push_back("--allow-other");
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
            view->flushed = 0;
            view->exited = true;
            view->changed.notify_all();
            return;
        }
        {
            std::lock_guard lock(view->mutex);
            view->pid = pid;
        }
        // The reader holds the view until it has seen the program end.
        std::thread([this, view] { Listen(view); }).detach();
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
            Clear(view->letter);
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
        std::lock_guard lock(view.mutex);
        if (said == View::kSayFlushed)
            view.flushed = value;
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
        const std::shared_ptr<SView> view = Find(letter);
        if (!view)
            return true;
        if (request == EVolumeViewRequest::Detach) {
            LetGo(view);
            {
                std::lock_guard lock(mMutex);
                mLetGo.insert({letter, true});
            }
            Forget(view);
            return true;
        }
        std::unique_lock lock(view->mutex);
        view->flushed = -1;
        // A view that cannot be told is ending: its end is waited for.
        const bool told = !view->exited && Say(*view, View::kSayFlush);
        view->changed.wait_for(lock, kViewAnswerTime,
                               [&] { return (told && view->flushed >= 0) || view->exited; });
        // A view that ended without answering holds nothing more to write.
        return view->flushed == 0 || (view->flushed < 0 && view->exited);
    }

    // One line to the view (its mutex held).
    static bool Say(SView& view, const char* word)
    {
        const std::string line = std::string(word) + "\n";
        return ::send(view.control, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }

    // Asks the view to flush and let go, waits for it to answer (or end),
    // and leaves its reader to see it end. A view that does not serve yet
    // has taken no data to write, and may be waiting on a host that has
    // stopped taking connections: it is ended at once.
    void LetGo(const std::shared_ptr<SView>& view)
    {
        {
            std::unique_lock lock(view->mutex);
            view->asked = true;
            if (view->ready && !view->exited && !view->detached && Say(*view, View::kSayDetach))
                view->changed.wait_for(lock, kViewAnswerTime, [&] { return view->detached || view->exited; });
            // A view killed in the middle of making a mount may still finish
            // it: its mounts are cleared once it has ended.
            if (!view->detached && !view->exited && view->pid > 0) {
                ::kill(view->pid, SIGKILL);
                view->changed.wait_for(lock, kViewEndTime, [&] { return view->exited; });
            }
        }
        // The view's mounts are gone from the tree now; the program serves
        // EIO to whoever is still inside and ends when the last has left.
        if (!view->detached)
            Clear(view->letter);
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::string mDrives;
    Qvt::Posix::CUniqueFd mDrivesFolder;
    std::string mProgram;
    bool mRunning = false;
    bool mEnabled = false;
    std::thread mWorker;
    std::deque<SWork> mQueue;
    std::map<char, std::shared_ptr<SView>> mViews;
    std::map<char, bool> mLetGo;
    std::map<char, int> mRestarts;
};

} // namespace

void StartDriveViews(const std::string& root, const std::string& program)
{
    CDriveViews::Instance().Start(root, program);
}

void EnableDriveViews()
{
    CDriveViews::Instance().Enable();
}

void StopDriveViews()
{
    CDriveViews::Instance().Stop();
}

} // namespace Nt::Host
