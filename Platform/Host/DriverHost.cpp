#include "Platform/Host/DriverHost.h"
#include "Platform/Host/DriveViews.h"

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "Platform/Host/HostConnection.h"
#include "Platform/Host/HostLimits.h"
#include "Platform/Host/HostStateRoot.h"
#include "Platform/Host/HostStop.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/Security.h"
#include "Platform/Kernel/SgClassDevice.h"
#include "Platform/Kernel/Storage/PeerEndpoint.h"
#include "Platform/Kernel/Storage/SimulatedDrives.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/HostSocket.h"

namespace Nt::Host {
namespace {

using Qvt::Log::ELevel;
using Qvt::Log::LogLine;
using Qvt::Registry::CRegKey;
using Qvt::Registry::ERegRoot;
using Qvt::Registry::ERegStatus;

std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// Who the peer is, as the kernel tells it.
bool PeerCredentials(int socket, SCredentials& credentials)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    credentials.uid = peer.uid;
    credentials.gid = peer.gid;
    credentials.groups.clear();
    gid_t groups[256];
    length = sizeof groups;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups, &length) == 0) {
        for (size_t i = 0; i < length / sizeof(gid_t); ++i)
            credentials.groups.push_back(groups[i]);
    }
    return true;
}

// The program `name` in this program's folder.
std::string SiblingProgram(const char* name)
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, static_cast<size_t>(std::max<ssize_t>(length, 0)));
    return path.substr(0, path.rfind('/') + 1) + name;
}

int gStopPipe = -1; // where a signal asks the serving host to stop

void OnStopSignal(int)
{
    if (gStopPipe >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(gStopPipe, &byte, 1);
    }
}

} // namespace

class CDriverHost::CImp {
public:
    explicit CImp(SDriverHostOptions options) : mOptions(std::move(options)) {}

    std::string Start(bool& systemHost);
    void Serve();
    void RequestStop();
    void Stop();

private:
    std::string OpenSocket(bool systemHost);
    void Accept();
    // Whether the limits leave room for one more connection of `uid`.
    bool Admits(uint32_t uid) const;
    // Lets go of the connections that have ended; true when any went.
    bool ReapConnections();
    void ShutdownUnits();

    SDriverHostOptions mOptions;
    std::string mRoot;
    SHostLimits mLimits;
    bool mSystemHost = false;
    gid_t mSocketGroup = static_cast<gid_t>(-1); // a system host's socket's group
    int mLock = -1;
    int mListen = -1;
    std::shared_ptr<IDriveViews> mViews; // while they serve
    int mStopPipe[2] = {-1, -1};
    int mWakePipe[2] = {-1, -1}; // a connection has ended
    // Out of descriptors: the listening socket rests until a connection
    // closes (or a while has passed), and the log says so once.
    bool mAcceptResting = false;
    bool mToldOutOfDescriptors = false;
    PDRIVER_OBJECT mDriver = nullptr;
    bool mStarted = false;
    bool mStorageStarted = false;
    bool mPeerStarted = false;
    CRequestGate mGate;
    std::list<std::unique_ptr<CHostConnection>> mConnections;
};

std::string CDriverHost::CImp::Start(bool& systemHost)
{
    if (!mOptions.root.empty())
        ::setenv("QVT_ROOT", mOptions.root.c_str(), 1);
    mRoot = Qvt::Win32::StateRoot();
    if (std::string distrust = StateRootDistrust(mRoot); !distrust.empty())
        return distrust;
    if (!PrepareRunFolder(mRoot))
        return "cannot make " + mRoot + "/run";
    std::string failure;
    mLock = TakeHostLock(mRoot, failure);
    if (mLock < 0)
        return failure;

    systemHost = !mOptions.perUserOnly && CanImpersonateOthers();
    mSystemHost = systemHost;
    mLimits = ReadHostLimits(mRoot);
    if (mOptions.clockSpeedup != 1.0)
        SetClockMode(EClockMode::Scaled, mOptions.clockSpeedup);

    // A new machine: what was volatile is gone, and the service key exists
    // before the system loads the driver.
    if (Qvt::Registry::ClearVolatileKeys() != ERegStatus::Success)
        return "cannot clear the volatile registry keys";
    CRegKey key;
    if (CRegKey::Create(ERegRoot::LocalMachine, "System\\CurrentControlSet\\Services\\" + Narrow(mOptions.service), {},
                        key) != ERegStatus::Success)
        return "cannot create the driver's service key";

    // The real and simulated drives take their port numbers before the
    // driver's ports exist.
    if (mOptions.storageStack) {
        StartRealDrives();
        if (!NT_SUCCESS(StartStorageStack(true)))
            return "cannot start the storage stack";
        mStorageStarted = true;
        if (!NT_SUCCESS(StartSimulatedDrives()))
            return "cannot start the simulated drives";
    }

    std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + mOptions.service;
    UNICODE_STRING registryPath{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2 + 2),
                                path.data()};
    PDRIVER_OBJECT driver = CreateDriverObject(mOptions.service.c_str());
    NTSTATUS status;
    {
        CProcessScope system(kSystemProcessId);
        status = mOptions.entry(driver, &registryPath);
    }
    if (!NT_SUCCESS(status)) {
        DeleteScsiPorts(driver);
        DeleteDriverObject(driver);
        char text[64];
        std::snprintf(text, sizeof text, "the driver did not load (0x%08X)", static_cast<unsigned>(status));
        return text;
    }
    mDriver = driver;
    mStarted = true;

    if (mOptions.storageStack && mOptions.peerEndpoint) {
        if (!NT_SUCCESS(StartPeerEndpoint()))
            return "cannot start the peer endpoint";
        mPeerStarted = true;
    }

    if (::pipe2(mStopPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(mWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return "cannot make the host's pipes";
    std::string opened = OpenSocket(systemHost);
    if (opened.empty() && mOptions.storageStack && mOptions.driveViews) {
        mViews = StartDriveViews(mRoot, SiblingProgram("qvtview"), mSocketGroup);
        if (mViews)
            mViews->Enable();
    }
    return opened;
}

std::string CDriverHost::CImp::OpenSocket(bool systemHost)
{
    const std::string path = Qvt::Win32::Wire::HostSocketPath(mRoot);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return "the socket path is too long: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Holding the lock, any socket there is a dead host's.
    ::unlink(path.c_str());
    // Non-blocking, so that a peer that gave up between poll and accept
    // cannot hold the host in accept.
    mListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (mListen < 0)
        return "cannot make the socket";
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(mListen, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(mask);
    if (bound != 0)
        return "cannot bind " + path + ": " + std::strerror(errno);
    if (systemHost) {
        gid_t gid = ::getegid();
        if (!mOptions.group.empty()) {
            const group* named = ::getgrnam(mOptions.group.c_str());
            if (named == nullptr)
                return "no group " + mOptions.group;
            gid = named->gr_gid;
        }
        if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(path.c_str(), 0660) != 0)
            return "cannot give the socket to its group";
        mSocketGroup = gid;
    }
    if (::listen(mListen, 64) != 0)
        return "cannot listen on " + path;
    return {};
}

void CDriverHost::CImp::Serve()
{
    // While the listening socket rests, it is tried again after this long
    // even when no connection closed (the descriptors may be others').
    constexpr int kRestMilliseconds = 1000;
    for (;;) {
        pollfd fds[3] = {{mStopPipe[0], POLLIN, 0},
                         {mWakePipe[0], POLLIN, 0},
                         {mAcceptResting ? -1 : mListen, POLLIN, 0}};
        const int ready = ::poll(fds, 3, mAcceptResting ? kRestMilliseconds : -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (ready == 0)
            mAcceptResting = false;
        if (fds[1].revents & POLLIN) {
            char bytes[64];
            while (::read(mWakePipe[0], bytes, sizeof bytes) > 0) {
            }
            if (ReapConnections())
                mAcceptResting = false;
        }
        if (fds[2].revents & POLLIN)
            Accept();
    }
}

bool CDriverHost::CImp::ReapConnections()
{
    const size_t before = mConnections.size();
    mConnections.remove_if([](const std::unique_ptr<CHostConnection>& connection) { return connection->Ended(); });
    return mConnections.size() != before;
}

bool CDriverHost::CImp::Admits(uint32_t uid) const
{
    if (mConnections.size() >= mLimits.connections)
        return false;
    uint32_t own = 0;
    for (const auto& connection : mConnections)
        own += connection->Uid() == uid ? 1 : 0;
    return own < mLimits.connectionsPerUser;
}

void CDriverHost::CImp::Accept()
{
    const int socket = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
        // Without a descriptor to take it, the connection waits in the
        // backlog and the socket stays readable: rest instead of spinning.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            mAcceptResting = true;
            if (!mToldOutOfDescriptors) {
                std::fprintf(stderr, "qvtarken: out of descriptors (%s); new connections wait until one closes\n",
                             std::strerror(errno));
                LogLine(ELevel::Warning, "out of descriptors (%s); new connections wait until one closes",
                        std::strerror(errno));
            }
            mToldOutOfDescriptors = true;
        }
        return;
    }
    mToldOutOfDescriptors = false;
    ReapConnections();
    SCredentials credentials;
    // A per-user host serves its own uid alone; a system host lets in whom
    // the socket's mode lets in, each user up to the limits.
    if (!PeerCredentials(socket, credentials)) {
        LogLine(ELevel::Warning, "refused a connection: its peer's credentials cannot be read (%s)",
                std::strerror(errno));
        ::close(socket);
        return;
    }
    // What a refusal logs counts among the lines of the user who connects.
    const Qvt::Log::CUserLogScope user(credentials.uid);
    if (!mSystemHost && credentials.uid != ::geteuid()) {
        LogLine(ELevel::Warning, "refused a connection of uid %u: this host serves uid %u alone", credentials.uid,
                static_cast<unsigned>(::geteuid()));
        ::close(socket);
        return;
    }
    if (!Admits(credentials.uid)) {
        LogLine(ELevel::Warning, "refused a connection of uid %u: it holds as many connections as the limits allow",
                credentials.uid);
        ::close(socket);
        return;
    }
    if (!mSystemHost) {
        credentials.gid = ::getegid();
        credentials.groups.clear();
    }
    mConnections.push_back(std::make_unique<CHostConnection>(socket, credentials, mGate,
                                                             mLimits.requestsPerConnection, mWakePipe[1],
                                                             mOptions.frontEnd));
}

void CDriverHost::CImp::RequestStop()
{
    if (mStopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(mStopPipe[1], &byte, 1);
    }
}

// What the system sends each disk at shutdown.
void CDriverHost::CImp::ShutdownUnits()
{
    const ULONG port = FirstScsiPortOf(mDriver);
    if (port == SP_UNINITIALIZED_VALUE)
        return;
    const ULONG targets = ScsiPortTargets(port);
    for (UCHAR target = 0; target < 32; ++target) {
        if ((targets & (1u << target)) == 0)
            continue;
        for (const UCHAR function : {SRB_FUNCTION_SHUTDOWN, SRB_FUNCTION_FLUSH}) {
            SScsiRequest request;
            request.function = function;
            request.targetId = target;
            if (CScsiRequest* sent = SubmitScsiRequest(port, request))
                FinishScsiRequest(sent);
        }
    }
}

void CDriverHost::CImp::Stop()
{
    // The views flush through the host, so they go while it still serves.
    if (mViews) {
        mViews->Stop();
        mViews.reset();
    }
    if (mListen >= 0) {
        ::close(mListen);
        mListen = -1;
        ::unlink(Qvt::Win32::Wire::HostSocketPath(mRoot).c_str());
    }
    // Running requests end as they will; one whose reply waits for a peer
    // that reads nothing is given up after a while, so that the stop always
    // comes through to the units.
    constexpr std::chrono::seconds kDrainPatience{5};
    if (!mGate.CloseAndDrainFor(kDrainPatience)) {
        for (auto& connection : mConnections)
            connection->Disconnect();
        mGate.CloseAndDrain();
    }
    for (auto& connection : mConnections)
        connection->Shutdown();
    mConnections.clear();
    if (mPeerStarted) {
        mPeerStarted = false;
        StopPeerEndpoint();
    }
    if (mDriver != nullptr) {
        ShutdownUnits();
        PDRIVER_OBJECT driver = std::exchange(mDriver, nullptr);
        StopScsiPorts(driver);
        if (driver->DriverUnload != nullptr) {
            CProcessScope system(kSystemProcessId);
            driver->DriverUnload(driver);
        }
        DeleteScsiPorts(driver);
        DeleteDriverObject(driver);
    }
    if (mStorageStarted) {
        mStorageStarted = false;
        StopStorageStack();
        StopSimulatedDrives();
        StopSgDrives();
    }
    if (mStarted) {
        mStarted = false;
        [[maybe_unused]] const ERegStatus cleared = Qvt::Registry::ClearVolatileKeys();
    }
    for (int* pipe : {mStopPipe, mWakePipe}) {
        for (int i = 0; i < 2; ++i) {
            if (pipe[i] >= 0)
                ::close(std::exchange(pipe[i], -1));
        }
    }
    if (mLock >= 0) {
        ::unlink(Qvt::Win32::Wire::HostLockPath(mRoot).c_str());
        ::close(std::exchange(mLock, -1));
    }
}

CDriverHost::CDriverHost(SDriverHostOptions options) : mImp(new CImp(std::move(options))) {}

CDriverHost::~CDriverHost()
{
    Stop();
    delete mImp;
}

std::string CDriverHost::Start()
{
    std::string failure = mImp->Start(mSystemHost);
    if (!failure.empty())
        mImp->Stop();
    return failure;
}

void CDriverHost::Serve()
{
    mImp->Serve();
}

void CDriverHost::RequestStop()
{
    mImp->RequestStop();
}

void CDriverHost::Stop()
{
    mImp->Stop();
}

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: qvtarken start [--platform nt|9x] [--root DIR] [--group NAME] [--foreground] [--sg-peer]\n"
                         "       qvtarken stop [--root DIR] [--timeout SECONDS]\n");
}

int RunHost(SDriverHostOptions options, bool foreground)
{
    int ready[2] = {-1, -1};
    if (!foreground) {
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return 1;
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child > 0) {
            ::close(ready[1]);
            char byte = 0;
            const ssize_t got = ::read(ready[0], &byte, 1);
            ::close(ready[0]);
            return got == 1 ? 0 : 1;
        }
        ::close(ready[0]);
        ::setsid();
    }
    // The host holds the keys of every user's mounted images: no core dump
    // of it, and no other user's debugger on it.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A request's buffers (a few hundred KiB at most) come and go on the
    // thread that runs it: the heap keeps their room from request to request
    // rather than give it back and fault it in afresh each time.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
    if (options.prepare)
        options.prepare();
    if (!options.root.empty())
        ::setenv("QVT_ROOT", options.root.c_str(), 1);
    const std::string root = Qvt::Win32::StateRoot();
    Qvt::Log::OpenSystemLog("qvtarken", root);
    LogLine(ELevel::Info, "starting on %s (pid %d, uid %u)", root.c_str(), static_cast<int>(::getpid()),
            static_cast<unsigned>(::geteuid()));
    CDriverHost host(std::move(options));
    const std::string failure = host.Start();
    if (!failure.empty()) {
        std::fprintf(stderr, "qvtarken: %s\n", failure.c_str());
        LogLine(ELevel::Error, "cannot start: %s", failure.c_str());
        return 1;
    }
    LogLine(ELevel::Info, "serving %s as %s", root.c_str(),
            host.IsSystemHost() ? "the system's host (every user the socket lets in)" : "a per-user host");
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
        return 1;
    gStopPipe = stop[1];
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::thread relay([&host, fd = stop[0]] {
        char byte;
        while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
        }
        host.RequestStop();
    });
    // Where the log is, for whoever started the host (scripts/run says it
    // on); in the foreground on the one line that says the host serves.
    const std::string logPlace = Qvt::Log::SystemLogPlace();
    if (!foreground) {
        std::printf("qvtarken: logs to %s\n", logPlace.c_str());
        std::fflush(stdout);
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
        ::close(ready[1]);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    } else {
        std::printf("qvtarken: serving, logs to %s\n", logPlace.c_str());
        std::fflush(stdout);
    }
    host.Serve();
    LogLine(ELevel::Info, "stopping: the driver unloads and the units go");
    // Wakes the relay when the host ended for another reason.
    OnStopSignal(0);
    relay.join();
    gStopPipe = -1;
    host.Stop();
    LogLine(ELevel::Info, "stopped");
    ::close(stop[0]);
    ::close(stop[1]);
    return 0;
}

} // namespace

int DriverHostMain(int argc, char** argv, SDriverHostOptions options)
{
    if (argc < 2) {
        Usage();
        return 2;
    }
    const std::string command = argv[1];
    bool foreground = false;
    int timeoutSeconds = kStopTimeoutSeconds;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--root" && i + 1 < argc) {
            options.root = argv[++i];
        } else if (option == "--timeout" && i + 1 < argc && command == "stop" && std::atoi(argv[i + 1]) > 0) {
            timeoutSeconds = std::atoi(argv[++i]);
        } else if (option == "--group" && i + 1 < argc && command == "start") {
            options.group = argv[++i];
        } else if (option == "--foreground" && command == "start") {
            foreground = true;
        } else if (option == "--sg-peer" && command == "start" && options.storageStack) {
            options.peerEndpoint = true;
        } else {
            Usage();
            return 2;
        }
    }
    if (command == "start")
        return RunHost(std::move(options), foreground);
    if (command == "stop")
        return StopHost(options.root, timeoutSeconds);
    Usage();
    return 2;
}

int RunSiblingHost(const char* name, std::vector<char*> arguments, std::string& program)
{
    program.clear();
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return length < 0 ? errno : ENOENT;
    program.assign(self, static_cast<size_t>(length));
    program = program.substr(0, program.rfind('/') + 1) + name;
    arguments[0] = program.data();
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    return errno;
}

} // namespace Nt::Host
