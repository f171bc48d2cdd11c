// qvtview: the drive view of one lettered unit, started by the driver host
// for each unit with a medium. It runs as the unit's owner, with no
// capability and no way to gain one (started by root, it drops to the owner
// before anything else), opens the unit as a client of the host, and serves
// the volume file (the unit's sectors as one file) and, when the library
// recognises the medium's file system, the drive folder, on the mounts the
// host makes for it, until the host asks it to let go (ViewProtocol.h). A
// crafted volume can bring down this process only, and wins nothing that
// the owner did not have: the host and other units stay up.
//
//   qvtview --letter F --owner UID:GID [--groups GID,...]
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DriveView/FolderView.h"
#include "Platform/DriveView/FuseMount.h"
#include "Platform/DriveView/UnitVolume.h"
#include "Platform/DriveView/ViewProtocol.h"
#include "Platform/DriveView/ViewSession.h"
#include "Platform/Posix/SharedMemoryFile.h"

namespace {

using namespace Qvt::DriveView;

struct SViewArguments {
    char letter = 0;
    bool ownerGiven = false;
    SViewOwner owner;
    std::vector<gid_t> groups;
};

bool ParseGroups(const char* text, std::vector<gid_t>& groups)
{
    for (const char* at = text; *at != 0;) {
        char* end = nullptr;
        errno = 0;
        const unsigned long group = std::strtoul(at, &end, 10);
        if (end == at || errno != 0 || group >= 0xFFFFFFFFul || (*end != ',' && *end != 0))
            return false;
        groups.push_back(static_cast<gid_t>(group));
        at = *end == ',' ? end + 1 : end;
    }
    return true;
}

bool ParseArguments(int argc, char** argv, SViewArguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--letter" && hasValue && std::strlen(argv[i + 1]) == 1) {
            arguments.letter = argv[++i][0];
        } else if (option == "--owner" && hasValue) {
            unsigned uid = 0;
            unsigned gid = 0;
            if (std::sscanf(argv[++i], "%u:%u", &uid, &gid) != 2)
                return false;
            arguments.owner = {uid, gid};
            arguments.ownerGiven = true;
        } else if (option == "--groups" && hasValue) {
            if (!ParseGroups(argv[++i], arguments.groups))
                return false;
        } else {
            return false;
        }
    }
    return arguments.letter >= 'A' && arguments.letter <= 'Z' && arguments.ownerGiven;
}

// From here on the process is the owner with the groups given (those the
// host's socket asks for), holds no capability in any set, and gains none
// through a program it runs. Only a process run by root changes its ids;
// the rest holds for every process. False with errno when a step failed.
bool DropPrivileges(const SViewArguments& arguments)
{
    if (::geteuid() == 0) {
        const uid_t uid = arguments.owner.uid;
        const gid_t gid = arguments.owner.gid;
        if (::setgroups(arguments.groups.size(), arguments.groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0)
            return false;
        // The bounding set while the right to change it is still held.
        for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                return false;
        }
        if (::setresuid(uid, uid, uid) != 0)
            return false;
    }
    // An owner of uid 0 keeps its capabilities through setresuid: they go
    // here, with the ambient ones.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return false;
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// The view's end of the control socket. One thread reads what the host
// says: its requests (flush, detach) wait for the main thread in order, and
// its answer to a mount request goes, with the mount's descriptor, to the
// thread that asked.
class CHostLink {
public:
    enum class ERequest { Flush, Detach };

    explicit CHostLink(CViewSession& session) : mSession(session), mReader([this] { Read(); }) {}
    ~CHostLink()
    {
        ::shutdown(kControlDescriptor, SHUT_RD);
        mReader.join();
        for (const int fd : mDescriptors)
            ::close(fd);
    }
    CHostLink(const CHostLink&) = delete;
    CHostLink& operator=(const CHostLink&) = delete;

    // The host's next request; Detach too, with `gone`, once it has gone.
    ERequest Next(bool& gone)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return !mRequests.empty() || mEnded; });
        gone = mRequests.empty();
        if (gone)
            return ERequest::Detach;
        const ERequest request = mRequests.front();
        mRequests.pop_front();
        return request;
    }

    // Asks the host for the mount `word` names: its /dev/fuse descriptor,
    // or -1 with the errno in `error`.
    int Mount(const char* word, bool readOnly, int& error)
    {
        std::lock_guard asking(mAskMutex);
        {
            std::lock_guard lock(mMutex);
            mAnswered = false;
        }
        mSession.Say(word, readOnly ? 1 : 0);
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mAnswered || mEnded; });
        error = !mAnswered ? EIO : mAnswer != 0 ? mAnswer : mDescriptors.empty() ? EIO : 0;
        if (error != 0)
            return -1;
        const int fd = mDescriptors.front();
        mDescriptors.pop_front();
        return fd;
    }

private:
    // A byte at a time (the host says little): a descriptor rides on the
    // first byte of its answer's line, so it is here before the line is.
    void Read()
    {
        std::string line;
        for (;;) {
            char byte = 0;
            int fd = -1;
            size_t count = 0;
            if (Qvt::Posix::ReceiveAllWithFds(kControlDescriptor, &byte, 1, &fd, 1, count) != 0)
                break;
            if (count != 0) {
                std::lock_guard lock(mMutex);
                mDescriptors.push_back(fd);
            }
            if (byte != '\n') {
                line += byte;
                continue;
            }
            Heard(line);
            line.clear();
        }
        std::lock_guard lock(mMutex);
        mEnded = true;
        mChanged.notify_all();
    }

    void Heard(const std::string& line)
    {
        std::lock_guard lock(mMutex);
        int answer = 0;
        if (line == kSayFlush)
            mRequests.push_back(ERequest::Flush);
        else if (line == kSayDetach)
            mRequests.push_back(ERequest::Detach);
        else if (line.rfind(std::string(kSayMounted) + " ", 0) == 0 &&
                 std::sscanf(line.c_str() + std::strlen(kSayMounted), "%d", &answer) == 1) {
            mAnswered = true;
            mAnswer = answer;
        }
        mChanged.notify_all();
    }

    CViewSession& mSession;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<ERequest> mRequests;
    bool mEnded = false;
    std::mutex mAskMutex; // one mount request at a time
    bool mAnswered = false;
    int mAnswer = 0;
    std::deque<int> mDescriptors; // received, not yet taken by an answer
    std::thread mReader;          // last: it starts once the rest is made
};

} // namespace

int main(int argc, char** argv)
{
    SViewArguments arguments;
    if (!ParseArguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: qvtview --letter X --owner UID:GID [--groups GID,...]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The host makes the mounts: without it there is nothing to serve.
    if (::fcntl(kControlDescriptor, F_GETFD) < 0) {
        std::fprintf(stderr, "qvtview: the driver host runs this program\n");
        return 2;
    }
    CViewSession failed(nullptr, arguments.owner, kControlDescriptor);
    if (!DropPrivileges(arguments)) {
        failed.Say(kSayFailed, errno);
        return 1;
    }

    int error = 0;
    std::shared_ptr<Qvt::Fs::IVolume> volume = OpenUnitVolume(arguments.letter, error);
    if (!volume) {
        failed.Say(kSayFailed, error);
        return 1;
    }
    CViewSession session(volume, arguments.owner, kControlDescriptor);
    CHostLink host(session);

    CFuseMount volumeMount;
    const int volumeFuse = host.Mount(kSayMountVolume, volume->IsReadOnly(), error);
    if (volumeFuse < 0 || (error = volumeMount.Mount(volumeFuse, VolumeFileOperations(), &session)) != 0) {
        session.Say(kSayFailed, error);
        return 1;
    }

    // A medium of no file system the library knows gets no folder, until
    // one is made on it through the volume file.
    CFolderView folderView(session);
    std::mutex folderMutex;
    bool folder = false;
    const auto mountFolder = [&] {
        std::lock_guard lock(folderMutex);
        if (folder)
            return;
        // The volume file may take the file system away at any moment: it
        // is looked at under an entry, as every call of the folder does.
        bool readOnly = false;
        {
            CViewSession::CEntry entry(session);
            if (!entry || session.FileSystem() == nullptr)
                return;
            readOnly = session.FileSystem()->IsReadOnly();
        }
        int mountError = 0;
        const int fuse = host.Mount(kSayMountFolder, readOnly, mountError);
        folder = fuse >= 0 && (mountError = folderView.Mount(fuse)) == 0;
        if (folder)
            session.SetFolder(&folderView);
        else
            std::fprintf(stderr, "qvtview: cannot mount the folder of %c: %s\n", arguments.letter,
                         std::strerror(mountError));
    };
    int fsError = 0;
    session.SetFileSystem(Qvt::Fs::MountFileSystem(volume, volume->IsReadOnly(), fsError));
    mountFolder();
    session.SetFileSystemReturned(mountFolder);
    session.Say(kSayReady, folder ? 1 : 0);

    bool gone = false;
    while (host.Next(gone) == CHostLink::ERequest::Flush) {
        const int flushed = session.Flush();
        session.SayOpenFiles();
        session.Say(kSayFlushed, flushed);
    }

    // Everything pending reaches the unit before the mounts go; whoever is
    // still inside gets EIO until the last one has left.
    if (const int error = session.Detach(); error != 0)
        std::fprintf(stderr, "qvtview: the file system of %c did not reach the unit whole: %s\n", arguments.letter,
                     std::strerror(error));
    {
        std::lock_guard lock(folderMutex);
        session.SayOpenFiles();
        session.Say(kSayDetached, 0);
    }
    // Without a host nobody takes the mounts away: the view ends, and they
    // answer ENOTCONN until the next host clears them at its start.
    if (gone)
        std::_Exit(0);
    // The host takes the mounts away now; their threads end when the last
    // program inside has left.
    folderView.Wait();
    volumeMount.Wait();
    return 0;
}
