#include "QvtCoreDLL/Update/tests/LoopbackServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace Qvt::test {
namespace {

// These cap the request head and body. A head that reaches 64 KiB without "\r\n\r\n" is dropped,
// and a larger Content-Length is cut to 1 MiB.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;

// The zeroed address leaves port 0, so the kernel picks a free port, and getsockname reads it back
// into `port`. Any failure throws; the socket is closed first if it was created.
int ListenOnLoopback(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The backlog of 16 only matters for the HTTP server, which answers connections one after
    // another.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Returns a connected descriptor or -1 and never throws, so the SOCKS relay and CChildServer's
// readiness poll can treat a failure as an ordinary value.
int ConnectToLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a peer that has gone into an error return instead of a
        // SIGPIPE that would end the test process. The loop is needed because send may write fewer
        // bytes than asked.
        const ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// Reads one byte at a time up to `limit` bytes or a NUL; false on a closed
// connection or a longer text.
bool ReadNulText(int fd, std::string& text, size_t limit)
{
    // The NUL is consumed but not stored. With limit 255, a 255-byte text followed by a NUL
    // succeeds, while a 256th non-NUL byte fails, because the size check runs before the push.
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        if (c == '\0')
            return true;
        if (text.size() == limit)
            return false;
        text.push_back(c);
    }
    return false;
}

// recv can return fewer bytes than asked, so the loop continues until `size` bytes arrive. A close
// (0) or an error gives false and leaves the buffer partly filled.
bool ReadExactly(int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(fd, bytes + done, size - done, 0);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The unsigned char cast keeps tolower defined for bytes above 127. Lower-cased names let header
// lookups ignore letter case.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// The socket is closed at once, so the port is free for a child, but another process could take it
// before the child binds.
uint16_t FreeLoopbackPort()
{
    uint16_t port = 0;
    ::close(ListenOnLoopback(port));
    return port;
}

// No listen() follows, so the port stays reserved by this socket while connection attempts to it
// are refused.
CRefusingPort::CRefusingPort()
{
    mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The bind uses port 0, as in ListenOnLoopback, and getsockname reads back the port that was
    // chosen.
    if (mSocket < 0 || ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("bind");
    mPort = ntohs(address.sin_port);
}

CRefusingPort::~CRefusingPort()
{
    ::close(mSocket);
}

// ---- HTTP ----------------------------------------------------------------

CLoopbackHttpServer::CLoopbackHttpServer(Script script) : mScript(std::move(script))
{
    // The listener exists before the thread starts, so Port() and Url() are valid as soon as the
    // constructor returns.
    mListener = ListenOnLoopback(mPort);
    mThread = std::thread([this] { Serve(); });
}

CLoopbackHttpServer::~CLoopbackHttpServer()
{
    // The flag is set before the shutdown, so the accept that the shutdown interrupts finds
    // mStopping set at the loop check and Serve returns. Joining before the loop below means no
    // Answer call is touching mStalled when those sockets are closed.
    mStopping = true;
    ::shutdown(mListener, SHUT_RDWR);
    mThread.join();
    ::close(mListener);
    // Stalled connections stay open until this point, so a client waiting on one sees neither data
    // nor a close while the server lives.
    for (const int fd : mStalled)
        ::close(fd);
}

std::string CLoopbackHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

std::vector<CLoopbackHttpServer::SRequest> CLoopbackHttpServer::Requests() const
{
    std::lock_guard lock(mMutex);
    return mRequests;
}

void CLoopbackHttpServer::Serve()
{
    // This thread answers requests one at a time. A failed accept, as after the shutdown, just
    // goes back to the stop check.
    while (!mStopping) {
        const int client = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // A connection accepted after destruction has begun is closed without an answer.
        if (mStopping) {
            ::close(client);
            break;
        }
        Answer(client);
    }
}

void CLoopbackHttpServer::Answer(int client)
{
    // The head, bounded, then a body of Content-Length bytes, bounded.
    std::string data;
    size_t headEnd = std::string::npos;
    char buffer[4096];
    // Each chunk is awaited for at most 5 seconds; silence or a close ends the loop. The find runs
    // before the size check, so headEnd still records a terminator that arrived in the last chunk.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 5000) <= 0)
            break;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
    }
    if (headEnd == std::string::npos) {
        ::close(client);
        return;
    }
    SRequest request;
    // headEnd points at "\r\n\r\n", so the head ends with the last header line and the body starts
    // 4 bytes later.
    const std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // The target is the text between the first and the last space: "POST /checkversion.php
    // HTTP/1.1" gives "/checkversion.php".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    // Each pass takes the text from after the current "\r\n" up to the next one. Lines without a
    // colon are skipped, leading spaces of a value are dropped, and a repeated name keeps its last
    // value.
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ')
                ++valueStart;
            request.headers[Lower(line.substr(0, colon))] = line.substr(valueStart);
        }
        lineEnd = next;
    }
    // Bytes read past the head in the same chunks already belong to the body.
    request.body = data.substr(headEnd + 4);
    size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
        length = std::min<size_t>(std::stoul(it->second), kMaxBody);
    // Reading stops at the declared length, after 5 seconds of silence, or on a close.
    while (request.body.size() < length) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 5000) <= 0)
            break;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.body.append(buffer, static_cast<size_t>(got));
    }

    // The script runs outside the lock. Only recording the request and keeping a stalled socket
    // need mMutex, because Requests() reads mRequests from the test thread.
    const SAnswer answer = mScript(request);
    {
        std::lock_guard lock(mMutex);
        mRequests.push_back(request);
        if (answer.stall) {
            // A stalled socket is kept open and unanswered for the destructor to close.
            mStalled.push_back(client);
            return;
        }
    }
    // The reply always declares Content-Length and Connection: close, so the client can tell a
    // complete body from a cut one.
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    reply += "Content-Type: text/plain\r\n";
    reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (!answer.location.empty())
        reply += "Location: " + answer.location + "\r\n";
    reply += "Connection: close\r\n\r\n" + answer.body;
    SendAll(client, reply);
    ::shutdown(client, SHUT_WR);
    // Lets the client read everything before the socket goes.
    pollfd wait{client, POLLIN, 0};
    // Input is drained until the client closes or a wait lasts 2 seconds without data. The socket
    // is closed only after that.
    while (::poll(&wait, 1, 2000) > 0 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
}

// ---- SOCKS4 --------------------------------------------------------------

CSocks4Server::CSocks4Server()
{
    // As in the HTTP server, the port is known before the accept thread starts.
    mListener = ListenOnLoopback(mPort);
    mThread = std::thread([this] { Serve(); });
}

CSocks4Server::~CSocks4Server()
{
    // Relay threads check mStopping between 100 ms polls, so each ends soon after the flag is set.
    // Each is joined before the listener closes.
    mStopping = true;
    ::shutdown(mListener, SHUT_RDWR);
    mThread.join();
    for (std::thread& relay : mRelays)
        relay.join();
    ::close(mListener);
}

std::vector<CSocks4Server::SGreeting> CSocks4Server::Greetings() const
{
    std::lock_guard lock(mMutex);
    return mGreetings;
}

void CSocks4Server::Serve()
{
    while (!mStopping) {
        const int client = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // One thread is started per connection and all are kept until the destructor. mRelays is
        // only touched on the Serve thread, and by the destructor after that thread is joined.
        mRelays.emplace_back([this, client] { Relay(client); });
    }
}

void CSocks4Server::Relay(int client)
{
    SGreeting greeting;
    uint8_t head[8];
    // A SOCKS4 request is 8 fixed bytes: version, command, a big-endian port and a big-endian IPv4
    // address. A NUL-ended user id follows them.
    bool ok = ReadExactly(client, head, sizeof head) && ReadNulText(client, greeting.userId, 255);
    if (ok) {
        greeting.version = head[0];
        greeting.command = head[1];
        greeting.port = static_cast<uint16_t>(head[2] << 8 | head[3]);
        greeting.address = static_cast<uint32_t>(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7];
        // Only a 4A greeting reads a second NUL-ended text. The greeting is recorded even if that
        // read fails, with ok turned false.
        if (greeting.address != 0 && greeting.address < 256)
            ok = ReadNulText(client, greeting.host, 255);
        std::lock_guard lock(mMutex);
        mGreetings.push_back(greeting);
    }
    const bool loopback = greeting.address == INADDR_LOOPBACK ||
                          (greeting.address != 0 && greeting.address < 256 &&
                           (greeting.host == "localhost" || greeting.host == "127.0.0.1"));
    const int target = ok && greeting.version == 4 && greeting.command == 1 && loopback
                           ? ConnectToLoopback(greeting.port)
                           : -1;
    // As SOCKS4 defines, 0x5A grants and 0x5B rejects the request. The other bytes are sent as
    // zeros.
    const uint8_t reply[8] = {0, static_cast<uint8_t>(target >= 0 ? 0x5A : 0x5B), 0, 0, 0, 0, 0, 0};
    SendAll(client, std::string(reinterpret_cast<const char*>(reply), sizeof reply));
    if (target >= 0) {
        // Bytes are copied both ways until either side closes or fails, or the server stops. The
        // 100 ms poll time-out lets mStopping be checked even while both sides are idle.
        pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        char buffer[4096];
        bool open = true;
        while (open && !mStopping) {
            if (::poll(fds, 2, 100) < 0)
                break;
            for (int i = 0; i < 2 && open; ++i) {
                // POLLHUP and POLLERR also lead to a recv, which then returns 0 or an error and
                // ends the relay.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                open = got > 0 && SendAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(got)));
            }
        }
        ::close(target);
    }
    ::close(client);
}

// ---- Child programs ------------------------------------------------------

CChildServer::CChildServer(const std::vector<std::string>& argv, uint16_t port)
{
    // execv needs mutable char* pointers ending in nullptr. The strings in argv outlive the call,
    // so their c_str() pointers remain valid.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    mPid = ::fork();
    if (mPid == 0) {
        // The child's standard streams are sent to /dev/null. Exit code 127 marks a failed exec.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (mPid < 0)
        return;
    // The port is polled every 20 ms for up to 10 seconds, and a successful connection marks the
    // server ready. If the child has already exited, it is reaped and mPid is cleared, so the
    // destructor does not signal it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ConnectToLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            mReady = true;
            return;
        }
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CChildServer::~CChildServer()
{
    // There is nothing to stop when fork failed or the child exited during startup.
    if (mPid <= 0)
        return;
    ::kill(mPid, SIGTERM);
    // The blocking wait reaps the child after SIGTERM.
    int status = 0;
    ::waitpid(mPid, &status, 0);
}

} // namespace Qvt::test
