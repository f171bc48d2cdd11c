// qvtview: the drive view of one lettered unit, started by the driver host
// for each unit with a medium. It opens the unit as a client of the host,
// mounts the volume file (the unit's sectors as one file) and, when the
// library recognises the medium's file system, the drive folder, then
// serves both until the host asks it to let go (ViewProtocol.h). A crafted
// volume can bring down this process only; the host and other units stay up.
//
//   qvtview --letter F --folder DIR --volume-file FILE --owner UID:GID [--allow-other]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/DriveView/FuseMount.h"
#include "Platform/DriveView/UnitVolume.h"
#include "Platform/DriveView/ViewProtocol.h"
#include "Platform/DriveView/ViewSession.h"
#include "Platform/Posix/FuseConfig.h"

namespace {

using namespace Qvt::DriveView;

struct SViewArguments {
    char letter = 0;
    std::string folder;
    std::string volumeFile;
    SViewOwner owner;
    bool allowOther = false;
};

bool ParseArguments(int argc, char** argv, SViewArguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--letter" && hasValue && std::strlen(argv[i + 1]) == 1)
            arguments.letter = argv[++i][0];
        else if (option == "--folder" && hasValue)
            arguments.folder = argv[++i];
        else if (option == "--volume-file" && hasValue)
            arguments.volumeFile = argv[++i];
        else if (option == "--owner" && hasValue) {
            unsigned uid = 0;
            unsigned gid = 0;
            if (std::sscanf(argv[++i], "%u:%u", &uid, &gid) != 2)
                return false;
            arguments.owner = {uid, gid};
        } else if (option == "--allow-other")
            arguments.allowOther = true;
        else
            return false;
    }
    return arguments.letter >= 'A' && arguments.letter <= 'Z' && !arguments.folder.empty() &&
           !arguments.volumeFile.empty();
}

// The mount options: read-only as the medium is; the owner's alone unless
// a root host serves another user, where the kernel checks the modes the
// view gives (the owner's uid, 0700) for every other user. The owner's and
// root's where /etc/fuse.conf lets users allow others.
std::string MountOptions(const SViewArguments& arguments, bool readOnly, const char* kind)
{
    std::string options = std::string("fsname=qvt-") + arguments.letter + kind + ",subtype=qvtarken,default_permissions";
    if (arguments.allowOther)
        options += ",allow_other";
    else if (Qvt::Posix::FuseLetsUsersAllowOthers())
        options += ",allow_root";
    if (readOnly)
        options += ",ro";
    return options;
}

// A mount point the owner alone may enter, `file` or folder as asked.
bool PrepareMountPoint(const std::string& path, bool file, const SViewOwner& owner)
{
    if (file) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
    } else if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return ::chown(path.c_str(), owner.uid, owner.gid) == 0 || ::geteuid() != 0;
}

// Reads the host's lines until "detach" or the socket's end.
void ServeHost(CViewSession& session)
{
    std::string pending;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(kControlDescriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == kSayFlush)
                session.Say(kSayFlushed, session.Flush());
            else if (line == kSayDetach)
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    SViewArguments arguments;
    if (!ParseArguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: qvtview --letter X --folder DIR --volume-file FILE --owner UID:GID "
                             "[--allow-other]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const bool controlled = ::fcntl(kControlDescriptor, F_GETFD) >= 0;
    CViewSession failed(nullptr, arguments.owner, controlled ? kControlDescriptor : -1);

    int error = 0;
    std::shared_ptr<Qvt::Fs::IVolume> volume = OpenUnitVolume(arguments.letter, error);
    if (!volume) {
        failed.Say(kSayFailed, error);
        return 1;
    }
    CViewSession session(volume, arguments.owner, controlled ? kControlDescriptor : -1);

    CFuseMount volumeMount;
    if (!PrepareMountPoint(arguments.volumeFile, true, arguments.owner) ||
        (error = volumeMount.Mount(arguments.volumeFile, VolumeFileOperations(),
                                   MountOptions(arguments, volume->IsReadOnly(), ".volume"), &session)) != 0) {
        session.Say(kSayFailed, error != 0 ? error : errno);
        return 1;
    }

    // A medium of no file system the library knows gets no folder, until
    // one is made on it through the volume file.
    CFuseMount folderMount;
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
        folder = PrepareMountPoint(arguments.folder, false, arguments.owner) &&
                 folderMount.Mount(arguments.folder, FolderOperations(), MountOptions(arguments, readOnly, ""),
                                   &session) == 0;
        if (!folder)
            std::fprintf(stderr, "qvtview: cannot mount the folder of %c:\n", arguments.letter);
    };
    int fsError = 0;
    session.SetFileSystem(Qvt::Fs::MountFileSystem(volume, volume->IsReadOnly(), fsError));
    mountFolder();
    session.SetFileSystemReturned(mountFolder);
    session.Say(kSayReady, folder ? 1 : 0);

    ServeHost(session);

    // Everything pending reaches the unit before the mounts go; whoever is
    // still inside gets EIO until the last one leaves.
    session.Detach();
    std::lock_guard lock(folderMutex);
    folderMount.Unmount();
    volumeMount.Unmount();
    if (folder)
        ::rmdir(arguments.folder.c_str());
    ::unlink(arguments.volumeFile.c_str());
    session.Say(kSayDetached, 0);
    folderMount.Wait();
    volumeMount.Wait();
    return 0;
}
