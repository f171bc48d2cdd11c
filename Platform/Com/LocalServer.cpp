#include "Platform/Com/LocalServer.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <chrono>
#include <thread>
#include <vector>

#include "Base/LastError.h"
#include "Platform/Com/ClassKeys.h"
#include "Platform/Com/Guid.h"
#include "Platform/Messages/MessageSocket.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Text/WindowsPath.h"

extern char** environ;

namespace Qvt::Com {
namespace {

using Messages::CDeadline;
using Posix::CUniqueFd;

// Clients one server serves at once; more are closed as they come.
constexpr size_t kMaxClients = 64;
// Requests answered on one connection before the others get their turn.
constexpr int kRequestsPerTurn = 16;
// How long a client waits for a server it started.
constexpr Win32::DWORD kStartTimeoutMs = 10000;

HRESULT HresultFromErrno(int error)
{
    return Win32::HRESULT_FROM_WIN32(Win32::Win32ErrorFromErrno(error));
}

// A class's activation lock, beside its socket: clients connect holding it
// shared and start a server holding it alone; a server takes it alone while
// it decides to end, so no client connects to a server that is going.
CUniqueFd LockActivation(const std::string& path, int operation)
{
    CUniqueFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.Valid()) {
        while (::flock(lock.Get(), operation) != 0 && errno == EINTR) {
        }
    }
    return lock;
}

// Why the calling user's folder could not be used the last time, for the
// program to report.
std::mutex gFolderFaultLock;
std::string gFolderFault;
std::set<std::string> gReportedPlaces;

// Whether `path` is a folder (not a link) of the calling user that nobody
// else may enter.
bool IsPrivateFolder(const std::string& path, struct stat& info)
{
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

// Whether `path` is a folder (not a link) of the calling user that nobody
// else may write.
bool IsOwnFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 022) == 0;
}

// A socket's path, its class's name (38 characters) in the folder, fits an
// address of the platform.
bool TakesSockets(const std::string& folder)
{
    return folder.size() + 1 + 38 < sizeof(sockaddr_un::sun_path);
}

// "/qvtarken-com-" and 16 hexadecimal digits of an FNV-1a hash of the state
// root's path, which tell the roots apart in a short name.
std::string PerRootName()
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : Win32::StateRootName())
        hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "/qvtarken-com-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// The user's own cache folder ($XDG_CACHE_HOME, else ~/.cache), which no
// other user can write; empty when the user has none.
std::string CacheFolder(bool make)
{
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd* account = ::getpwuid(::geteuid());
            home = account != nullptr ? account->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/' || !IsOwnFolder(home))
            return {};
        base = std::string(home) + "/.cache";
    }
    if (make)
        ::mkdir(base.c_str(), 0700);
    return IsOwnFolder(base) ? base : std::string();
}

// Where the user's folder of local servers may be, in order. Under
// $XDG_RUNTIME_DIR when the system made one for the user (no other user can
// write there), one folder per state root. Else run/com/u<uid> in the state
// root; as any user can make that name first, then a folder per state root
// in the user's own cache folder.
std::vector<std::string> UserFolderPlaces(bool make)
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat info {};
        if (IsPrivateFolder(runtime, info))
            return {runtime + PerRootName()};
    }
    std::vector<std::string> places = {Win32::StateRootName() + "/run/com/u" + std::to_string(::geteuid())};
    if (const std::string cache = CacheFolder(make); !cache.empty() && TakesSockets(cache + PerRootName()))
        places.push_back(cache + PerRootName());
    return places;
}

// The user's folder: the first place that is the user's own, or that does
// not exist yet (the first use makes it there).
std::string UserFolder()
{
    const std::vector<std::string> places = UserFolderPlaces(false);
    for (const std::string& place : places) {
        struct stat info {};
        if (IsPrivateFolder(place, info) || (::lstat(place.c_str(), &info) != 0 && errno == ENOENT))
            return place;
    }
    return places.front();
}

// The user's folder: made 0700 where it is missing; a place is passed over
// unless it is a folder of the calling user, so nobody else can put a socket
// there. A place someone else took is reported on the standard error; when
// no place is left, that goes to LocalServerFolderFault too, never passed
// over in silence.
bool EnsureUserFolder(std::string& folder)
{
    if (UserFolder().rfind(Win32::StateRootName() + "/", 0) == 0) {
        const std::string root = Win32::StateRoot();
        ::mkdir((root + "/run").c_str(), 01777);
        ::mkdir((root + "/run/com").c_str(), 01777);
    }
    std::string fault;
    for (const std::string& place : UserFolderPlaces(true)) {
        ::mkdir(place.c_str(), 0700);
        struct stat info {};
        if (IsPrivateFolder(place, info)) {
            folder = place;
            fault.clear();
            break;
        }
        if (!fault.empty())
            continue; // the first place's owner says what went wrong
        char mode[8] = "?";
        if (::lstat(place.c_str(), &info) == 0)
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        fault = place + " is not this user's own (owner uid " + std::to_string(info.st_uid) + ", mode " + mode + ")";
        std::lock_guard lock(gFolderFaultLock);
        if (gReportedPlaces.insert(place).second)
            std::fprintf(stderr, "qvtarken: %s: local servers cannot run there\n", fault.c_str());
    }
    std::lock_guard lock(gFolderFaultLock);
    gFolderFault = folder.empty() ? fault + ": local servers cannot run until it is removed" : std::string();
    if (folder.empty()) {
        errno = EACCES;
        return false;
    }
    return true;
}

// ---- The server's side -------------------------------------------------

struct SServedClass {
    CLSID clsid;
    CComPtr<IClassFactory> factory;
    CUniqueFd listener;
    std::string path;
};

struct SClient {
    CUniqueFd fd;
    CComPtr<IUnknown> object;
    std::unique_ptr<IStub> stub;
    IClassFactory* factory = nullptr; // the served class's, held by it
};

// Everything of the server's side belongs to the thread that serves.
struct SServer {
    CUniqueFd epoll;
    std::vector<std::unique_ptr<SServedClass>> classes;
    std::vector<std::unique_ptr<SClient>> clients;
    std::function<void()> clientGone;
    std::vector<uint8_t> buffer;
    bool serving = false;
};

// Never destroyed: objects of clients may outlive the statics around them.
SServer& Server()
{
    static SServer* const server = new SServer;
    return *server;
}

void Watch(int fd, void* tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tag;
    ::epoll_ctl(Server().epoll.Get(), EPOLL_CTL_ADD, fd, &event);
}

void Accept(SServedClass& served)
{
    SServer& server = Server();
    for (;;) {
        CUniqueFd fd(::accept4(served.listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Another user's process, and one past the limit, is closed at once.
        if (Messages::PeerUid(fd.Get()) != ::geteuid() || server.clients.size() >= kMaxClients)
            continue;
        auto client = std::make_unique<SClient>();
        client->fd = std::move(fd);
        client->factory = served.factory.Get();
        Watch(client->fd.Get(), client.get());
        server.clients.push_back(std::move(client));
    }
}

// The first request of a connection: make its object and stub.
bool Create(SClient& client, CWireReader& in, HRESULT& result)
{
    const IID iid = in.Guid();
    if (!in.Finish() || client.object)
        return false;
    const std::optional<SInterfaceMarshaler> marshaler = FindInterfaceMarshaler(iid);
    if (!marshaler) {
        result = Win32::E_NOINTERFACE;
        return true;
    }
    CComPtr<IUnknown> object;
    result = client.factory->CreateInstance(nullptr, iid, object.OutVoid());
    if (FAILED(result))
        return true;
    client.stub = marshaler->makeStub(object.Get());
    client.object = std::move(object);
    return true;
}

// Answers what waits on a connection; false when it must close.
bool Serve(SClient& client)
{
    SServer& server = Server();
    for (int turn = 0; turn < kRequestsPerTurn; ++turn) {
        const ssize_t size = Messages::ReadPacket(client.fd.Get(), server.buffer.data(), server.buffer.size());
        if (size < 0)
            return errno == EAGAIN;
        if (size == 0 || static_cast<size_t>(size) > kMaxWireFrame)
            return false;
        std::span<const uint8_t> payload;
        const std::optional<SWireHeader> header =
            DecodeWireFrame({server.buffer.data(), static_cast<size_t>(size)}, payload);
        if (!header || header->status != 0)
            return false;
        CWireReader in(payload);
        CWireWriter out;
        HRESULT result = Win32::S_OK;
        bool valid;
        if (header->method == kCreateMethod)
            valid = Create(client, in, result);
        else
            valid = client.stub && client.stub->Invoke(header->method, in, out, result) && in.Finish();
        // Requests may hold passphrases: none stays in the buffer.
        std::fill(server.buffer.begin(), server.buffer.begin() + size, uint8_t{0});
        if (!valid)
            return false;
        std::vector<uint8_t> reply = out.Frame({header->method, result});
        out.Wipe();
        const int error = Messages::WritePacket(client.fd.Get(), reply, CDeadline::After(kStartTimeoutMs));
        std::fill(reply.begin(), reply.end(), uint8_t{0});
        if (error != 0)
            return false;
    }
    return true;
}

// ---- The client's side -------------------------------------------------

// The program that LocalServer32 names, as a Linux path.
HRESULT RegisteredServerProgram(REFCLSID clsid, std::string& program)
{
    const std::optional<std::string> path = RegisteredServer(clsid, "LocalServer32");
    if (!path)
        return Win32::REGDB_E_CLASSNOTREG;
    if (Text::HostPathFromWindows(*path, program).IsError())
        return Win32::CO_E_SERVER_EXEC_FAILURE;
    return Win32::S_OK;
}

// Starts the server program, no shell between, and waits for it to listen.
HRESULT StartServer(REFCLSID clsid, const std::string& path, CUniqueFd& fd)
{
    std::string program;
    if (const HRESULT result = RegisteredServerProgram(clsid, program); FAILED(result))
        return result;
    char* argv[] = {program.data(), const_cast<char*>("-Embedding"), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return Win32::CO_E_SERVER_EXEC_FAILURE;
    const CDeadline deadline = CDeadline::After(kStartTimeoutMs);
    bool ended = false;
    for (;;) {
        int error = 0;
        fd = Messages::ConnectTo(path, CDeadline::After(0), error);
        if (fd.Valid())
            break;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            ended = true; // it ended, or found another server listening
            fd = Messages::ConnectTo(path, CDeadline::After(0), error);
            break;
        }
        if (deadline.Passed())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The server outlives this call: a thread of ours reaps it when it ends.
    if (!ended)
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    return fd.Valid() ? S_OK : Win32::CO_E_SERVER_EXEC_FAILURE;
}

HRESULT Connect(REFCLSID clsid, CUniqueFd& fd)
{
    std::string folder;
    if (!EnsureUserFolder(folder))
        return HresultFromErrno(errno);
    const std::string path = folder + "/" + GuidToString(clsid);
    const CUniqueFd lock = LockActivation(path, LOCK_SH);
    if (!lock.Valid())
        return HresultFromErrno(errno);
    int error = 0;
    fd = Messages::ConnectTo(path, CDeadline::After(kStartTimeoutMs), error);
    if (fd.Valid())
        return S_OK;
    if (error != ENOENT && error != ECONNREFUSED)
        return HresultFromErrno(error);
    // Nobody listens: start the server, one client at a time, so that
    // clients arriving together share the one that the first started.
    while (::flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    fd = Messages::ConnectTo(path, CDeadline::After(0), error);
    if (fd.Valid())
        return S_OK;
    return StartServer(clsid, path, fd);
}

} // namespace

std::string LocalServerPath(REFCLSID clsid)
{
    return UserFolder() + "/" + GuidToString(clsid);
}

std::string LocalServerFolderFault()
{
    std::lock_guard lock(gFolderFaultLock);
    return gFolderFault;
}

HRESULT ServeLocalClass(REFCLSID clsid, IClassFactory* factory)
{
    SServer& server = Server();
    if (!server.epoll.Valid()) {
        server.epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!server.epoll.Valid())
            return HresultFromErrno(errno);
        server.buffer.resize(kMaxWireFrame + 1);
    }
    std::string folder;
    if (!EnsureUserFolder(folder))
        return HresultFromErrno(errno);
    auto served = std::make_unique<SServedClass>();
    served->clsid = clsid;
    served->path = folder + "/" + GuidToString(clsid);
    int error = 0;
    if (Messages::ConnectTo(served->path, CDeadline::After(0), error).Valid())
        return Win32::CO_E_SERVER_EXEC_FAILURE; // another server is there
    ::unlink(served->path.c_str()); // a socket left by a server that ended
    served->listener = Messages::ListenAt(served->path);
    if (!served->listener.Valid())
        return HresultFromErrno(errno);
    ::chmod(served->path.c_str(), 0600);
    factory->AddRef();
    served->factory.Reset(factory);
    Watch(served->listener.Get(), served.get());
    server.classes.push_back(std::move(served));
    return Win32::S_OK;
}

void StopServingLocalClass(REFCLSID clsid)
{
    SServer& server = Server();
    std::erase_if(server.classes, [&](const std::unique_ptr<SServedClass>& served) {
        if (!(served->clsid == clsid))
            return false;
        ::unlink(served->path.c_str());
        return true;
    });
}

bool StopServingWhenUnused()
{
    SServer& server = Server();
    std::vector<CUniqueFd> locks;
    for (const auto& served : server.classes) {
        locks.push_back(LockActivation(served->path, LOCK_EX));
        Accept(*served);
    }
    if (!server.clients.empty())
        return false;
    for (const auto& served : server.classes)
        ::unlink(served->path.c_str());
    server.classes.clear();
    return true;
}

int LocalServerWakeFd()
{
    return Server().epoll.Get();
}

void ServeLocalClients()
{
    SServer& server = Server();
    if (server.serving || !server.epoll.Valid())
        return;
    server.serving = true;
    epoll_event events[32];
    const int count = ::epoll_wait(server.epoll.Get(), events, 32, 0);
    std::vector<void*> ready;
    for (int i = 0; i < count; ++i) {
        // epoll_event is packed: read the tag by value, never bind to it.
        void* const tag = events[i].data.ptr;
        ready.push_back(tag);
    }
    for (void* tag : ready) {
        for (const auto& served : server.classes) {
            if (served.get() == tag)
                Accept(*served);
        }
        for (size_t i = 0; i < server.clients.size(); ++i) {
            if (server.clients[i].get() != tag || Serve(*server.clients[i]))
                continue;
            // The connection goes, and its object with it.
            std::unique_ptr<SClient> gone = std::move(server.clients[i]);
            server.clients.erase(server.clients.begin() + static_cast<ptrdiff_t>(i));
            gone.reset();
            if (server.clientGone)
                server.clientGone();
            break;
        }
    }
    server.serving = false;
}

size_t LocalClientCount()
{
    return Server().clients.size();
}

void SetLocalClientGoneHandler(std::function<void()> handler)
{
    Server().clientGone = std::move(handler);
}

HRESULT ConnectLocalObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return Win32::E_POINTER;
    *object = nullptr;
    const std::optional<SInterfaceMarshaler> marshaler = FindInterfaceMarshaler(iid);
    if (!marshaler)
        return Win32::E_NOINTERFACE;
    CUniqueFd fd;
    if (const HRESULT result = Connect(clsid, fd); FAILED(result))
        return result;
    // Only a server of our own user serves us.
    if (Messages::PeerUid(fd.Get()) != ::geteuid())
        return Win32::E_ACCESSDENIED;
    const pid_t server = Messages::PeerPid(fd.Get());
    auto channel = std::make_shared<CChannel>(std::move(fd), server);
    CWireWriter request;
    request.Guid(iid);
    std::vector<uint8_t> reply;
    const HRESULT result = channel->Call(kCreateMethod, request, reply);
    if (FAILED(result))
        return result;
    if (!reply.empty())
        return Win32::RPC_E_INVALID_DATAPACKET;
    return marshaler->makeProxy(std::move(channel), object);
}

} // namespace Qvt::Com
