// Servers the version check's tests talk to, all on 127.0.0.1 at free
// ports: a scripted HTTP server that records each request, a scripted
// SOCKS4/4A server that records each greeting and relays to loopback
// targets, and the real proxies (tinyproxy, microsocks) as child processes.
// Nothing here reaches beyond the machine.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Qvt::test {

// A port that was free a moment ago, for a child server to listen on.
uint16_t FreeLoopbackPort();

// A port held bound without listening while the object lives: every
// connection to it is refused, and no other program can take it meanwhile.
class CRefusingPort {
public:
    CRefusingPort();
    ~CRefusingPort();
    CRefusingPort(const CRefusingPort&) = delete;
    CRefusingPort& operator=(const CRefusingPort&) = delete;
    uint16_t Port() const { return mPort; }

private:
    int mSocket = -1;
    uint16_t mPort = 0;
};

class CLoopbackHttpServer {
public:
    struct SRequest {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };
    struct SAnswer {
        int status = 200;
        std::string body;
        std::string location; // for redirects
        bool stall = false;   // accept, read, never answer
    };
    using Script = std::function<SAnswer(const SRequest&)>;

    explicit CLoopbackHttpServer(Script script);
    ~CLoopbackHttpServer();
    CLoopbackHttpServer(const CLoopbackHttpServer&) = delete;
    CLoopbackHttpServer& operator=(const CLoopbackHttpServer&) = delete;

    uint16_t Port() const { return mPort; }
    std::string Url(const std::string& path = "/checkversion.php") const;
    std::vector<SRequest> Requests() const;

private:
    void Serve();
    void Answer(int client);

    Script mScript;
    int mListener = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStopping{false};
    mutable std::mutex mMutex;
    std::vector<SRequest> mRequests;
    std::vector<int> mStalled;
    std::thread mThread;
};

// SOCKS4 and SOCKS4A: checks the version byte and the CONNECT command,
// takes the target from the address or, for 0.0.0.x (x != 0), from the host
// name after the user id; relays to it when it is on loopback.
class CSocks4Server {
public:
    struct SGreeting {
        uint8_t version = 0;
        uint8_t command = 0;
        uint16_t port = 0;
        uint32_t address = 0; // host order
        std::string userId;
        std::string host; // 4A only
    };

    CSocks4Server();
    ~CSocks4Server();
    CSocks4Server(const CSocks4Server&) = delete;
    CSocks4Server& operator=(const CSocks4Server&) = delete;

    uint16_t Port() const { return mPort; }
    std::vector<SGreeting> Greetings() const;

private:
    void Serve();
    void Relay(int client);

    int mListener = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStopping{false};
    mutable std::mutex mMutex;
    std::vector<SGreeting> mGreetings;
    std::vector<std::thread> mRelays;
    std::thread mThread;
};

// A program started for a test and ended (SIGTERM, then waited for) when
// the object dies. Ready once `port` on 127.0.0.1 accepts connections.
class CChildServer {
public:
    CChildServer(const std::vector<std::string>& argv, uint16_t port);
    ~CChildServer();
    CChildServer(const CChildServer&) = delete;
    CChildServer& operator=(const CChildServer&) = delete;
    bool Ready() const { return mReady; }

private:
    pid_t mPid = -1;
    bool mReady = false;
};

} // namespace Qvt::test
