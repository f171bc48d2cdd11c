// The HTTP exchange against a loopback server: the request as it goes out,
// the answers that count, redirects, limits and the abort, and every proxy
// kind through a real or scripted proxy on loopback. The environment's
// proxy variables point at a dead port throughout, so that a test passes
// only when they are ignored.
#include "QvtCoreDLL/Update/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "QvtCoreDLL/Update/tests/LoopbackServers.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CChildServer;
using test::CLoopbackHttpServer;
using test::CSocks4Server;
using Answer = CLoopbackHttpServer::SAnswer;
using Request = CLoopbackHttpServer::SRequest;

// Every Post here sends this content type, and the tests compare the server's recorded
// "content-type" header to it byte for byte.
constexpr char kContentType[] = "application/x-www-form-urlencoded";
// The body is handed over already encoded, so PostsTheFormBodyAsItIs can check that the client
// sends exactly these bytes and does not re-encode them.
constexpr char kBody[] = "prod=10000&myver=2.10.00.89&dlsrc=0";

class HttpClient : public ::testing::Test {
protected:
    HttpClient()
    {
        // mDeadProxy is a member, so it is built before this body runs and its port is already
        // known. Every proxy variable, in both letter cases, names that bound but non-listening
        // port, so a request that honoured the environment would be refused and fail.
        const std::string dead = "http://127.0.0.1:" + std::to_string(mDeadProxy.Port());
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::setenv(name, dead.c_str(), 1);
        // Would keep loopback requests away from a configured proxy.
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    }

    test::CRefusingPort mDeadProxy;

    // Answers with a 200 and a version line; the final false means the server replies instead of
    // stalling.
    static Answer Ok(const Request&) { return {200, "V:2.10.0.90\r\n", "", false}; }

    static SProxySettings Proxy(int32_t type, uint16_t port, std::string user = "", std::string password = "")
    {
        SProxySettings proxy;
        proxy.enabled = true;
        proxy.type = type;
        proxy.host = "127.0.0.1";
        proxy.port = port;
        proxy.user = std::move(user);
        proxy.password.Assign(password);
        return proxy;
    }

    // Returns CHttpClient::Post's status. The tests treat 0 as "no usable answer" and expect the
    // reply to be empty in that case.
    static long Post(CHttpClient& client, const std::string& url, std::string& reply)
    {
        return client.Post(url, kContentType, kBody, reply);
    }
};

TEST_F(HttpClient, PostsTheFormBodyAsItIs)
{
    CLoopbackHttpServer server(&Ok);
    CHttpClient client;
    std::string reply;
    EXPECT_EQ(Post(client, server.Url(), reply), 200);
    EXPECT_EQ(reply, "V:2.10.0.90\r\n");
    // Requests() returns a copy taken under the server's lock, so it can be indexed after the
    // exchange without racing the serving thread.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The target is the default path of Url().
    EXPECT_EQ(requests[0].target, "/checkversion.php");
    EXPECT_EQ(requests[0].headers.at("content-type"), kContentType);
    EXPECT_EQ(requests[0].body, kBody);
}

TEST_F(HttpClient, FormValuesArePercentEncoded)
{
    // Digits, letters and the unreserved marks "~_-." pass unchanged. Every other byte is
    // percent-encoded with upper-case hex, as the third case shows for "&", "=", space, "+" and
    // "/".
    EXPECT_EQ(CHttpClient::Escape("10000"), "10000");
    EXPECT_EQ(CHttpClient::Escape("2.10.00.89"), "2.10.00.89");
    EXPECT_EQ(CHttpClient::Escape("a&b=c d+e/~_-."), "a%26b%3Dc%20d%2Be%2F~_-.");
    // The explicit length keeps the embedded NUL in the string, so this checks that high bytes and
    // a zero byte are each escaped as single bytes.
    EXPECT_EQ(CHttpClient::Escape(std::string("\xD6\xD0\0", 3)), "%D6%D0%00");
}

TEST_F(HttpClient, AnswersRedirectsAndLimits)
{
    struct Case {
        const char* name;
        Answer answer;
        long status;
    };
    // Each case gives a scripted answer and the status Post must return. Status 0 marks an answer
    // the client must reject, and the loop then checks that the reply, which starts as "left
    // over", was emptied. Redirects to schemes other than http count as failures, and so does a
    // body one byte over 1024*1024.
    const Case cases[] = {
        {"not found", {404, "V:9.9.9.9", "", false}, 404},
        {"server error", {500, "", "", false}, 500},
        {"redirect to a file", {302, "", "file:///etc/passwd", false}, 0},
        {"redirect to ftp", {302, "", "ftp://127.0.0.1/x", false}, 0},
        {"redirect to gopher", {301, "", "gopher://127.0.0.1/", false}, 0},
        {"reply over the limit", {200, std::string(1024 * 1024 + 1, 'x'), "", false}, 0},
    };
    for (const Case& c : cases) {
        // A new server and client for each case keep recorded requests and client state from
        // carrying over between cases.
        CLoopbackHttpServer server([&](const Request&) { return c.answer; });
        CHttpClient client;
        std::string reply = "left over";
        EXPECT_EQ(Post(client, server.Url(), reply), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_TRUE(reply.empty()) << c.name;
        }
    }

    // A redirect to http on the same server is followed.
    CLoopbackHttpServer server([](const Request& request) {
        // The first request gets a relative Location, "/moved". The client resolves it against the
        // same host and port and posts again, and the second request is answered with 200.
        return request.target == "/moved" ? Answer{200, "V:3.0", "", false} : Answer{302, "", "/moved", false};
    });
    CHttpClient client;
    std::string reply;
    EXPECT_EQ(Post(client, server.Url(), reply), 200);
    EXPECT_EQ(reply, "V:3.0");

    // A reply of exactly the limit is kept.
    const std::string full(1024 * 1024, 'y');
    // The client from the redirect exchange is reused, so this also shows that a finished exchange
    // leaves the client usable.
    CLoopbackHttpServer fullServer([&](const Request&) { return Answer{200, full, "", false}; });
    // 1024*1024 bytes pass here, while 1024*1024+1 bytes returned 0 above, so the size limit is
    // inclusive.
    EXPECT_EQ(Post(client, fullServer.Url(), reply), 200);
    EXPECT_EQ(reply.size(), full.size());
}

TEST_F(HttpClient, AStalledServerTimesOutAndAnAbortEndsTheWait)
{
    // stall=true makes the server record the request and hold the socket open without writing
    // anything, so only a time-out or an abort can end the client's wait.
    CLoopbackHttpServer server([](const Request&) { return Answer{200, "", "", true}; });
    CHttpClient timed;
    // The short limits should end the stalled exchange well inside the five-second bound checked
    // below. The second client gets no limits, so the Abort from the other thread is what has to
    // end its wait within the bound.
    timed.SetLimits({1000, 400, 1024});
    std::string reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Post(timed, server.Url(), reply), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    CHttpClient aborted;
    // Abort is called from another thread about 200 ms into the blocking Post, which must notice
    // it and return 0.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        aborted.Abort();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Post(aborted, server.Url(), reply), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The join comes before Aborted() is read, so the read follows the stopper thread's call.
    stopper.join();
    EXPECT_TRUE(aborted.Aborted());
    // Once aborted, nothing goes out any more.
    const size_t seen = server.Requests().size();
    // A later Post on the aborted client returns 0 without connecting, which the unchanged request
    // count shows.
    EXPECT_EQ(Post(aborted, server.Url(), reply), 0);
    EXPECT_EQ(server.Requests().size(), seen);
}

TEST_F(HttpClient, NothingListeningIsAFailure)
{
    test::CRefusingPort nobody;
    CHttpClient client;
    std::string reply;
    // CRefusingPort keeps the port bound but not listening, so the connect is refused at once
    // instead of waiting for a time-out.
    EXPECT_EQ(Post(client, "http://127.0.0.1:" + std::to_string(nobody.Port()) + "/", reply), 0);
}

TEST_F(HttpClient, ABadProxyNeverFallsBackToADirectRequest)
{
    CLoopbackHttpServer server(&Ok);
    struct Case {
        int32_t type;
        const char* host;
        int32_t port;
    };
    // SetProxy must reject every case: ports 0, 65536 and -1, and host values that carry user
    // information, a scheme or a path. After the rejection, Post must still return 0 instead of
    // going direct, and the empty request log after the loop confirms that nothing reached the
    // server.
    for (const Case& c : {Case{0, "127.0.0.1", 0}, Case{3, "127.0.0.1", 65536}, Case{1, "127.0.0.1", -1},
                          Case{0, "user@127.0.0.1", 8080}, Case{3, "socks5://127.0.0.1", 1080},
                          Case{0, "127.0.0.1/x", 8080}}) {
        // Proxy() takes a uint16_t, so the out-of-range ports are written into the settings after
        // the call.
        SProxySettings proxy = Proxy(c.type, 0);
        proxy.host = c.host;
        proxy.port = c.port;
        CHttpClient client;
        EXPECT_FALSE(client.SetProxy(proxy)) << c.host << ":" << c.port;
        std::string reply;
        EXPECT_EQ(Post(client, server.Url(), reply), 0);
    }
    EXPECT_TRUE(server.Requests().empty());

    // No proxy at all: off, another kind, or no host.
    for (SProxySettings proxy : {Proxy(0, 1), Proxy(4, 1), Proxy(-1, 1), Proxy(0, 0)}) {
        // Traced case by case: Proxy(0,1) has kind 0 and a nonzero port, so it is disabled;
        // Proxy(4,1) and Proxy(-1,1) stay enabled with those kinds; Proxy(0,0) loses its host.
        // SetProxy must accept each one, and the post must reach the server directly with 200.
        if (proxy.port == 0) {
            proxy.host.clear();
        } else if (proxy.type == 0) {
            proxy.enabled = false;
        }
        CHttpClient client;
        EXPECT_TRUE(client.SetProxy(proxy));
        std::string reply;
        EXPECT_EQ(Post(client, server.Url(), reply), 200);
    }
}

TEST_F(HttpClient, HttpProxyWithBasicAuthentication)
{
    CLoopbackHttpServer server(&Ok);
    const uint16_t port = test::FreeLoopbackPort();
    const std::string config = test::StateRootPath() + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                          << "Allow 127.0.0.1\nBasicAuth anna s3cret\n";
    // CChildServer forks the program and waits until the port accepts connections, so Ready() is
    // false if the proxy never came up.
    CChildServer tinyproxy({QVT_TINYPROXY, "-d", "-c", config}, port);
    ASSERT_TRUE(tinyproxy.Ready());

    struct Case {
        const char* user;
        const char* password;
        bool answered;
    };
    for (const Case& c : {Case{"anna", "s3cret", true}, Case{"anna", "wrong", false}, Case{"", "", false}}) {
        CHttpClient client;
        ASSERT_TRUE(client.SetProxy(Proxy(PROXY_HTTP, port, c.user, c.password)));
        std::string reply;
        // A refused request ends with the proxy's 407 or without an answer.
        EXPECT_EQ(Post(client, server.Url(), reply) == 200, c.answered) << c.user << "/" << c.password;
    }
    // Only the authenticated request reached the server, with its body.
    const auto requests = server.Requests();
    // The requests with the wrong password and with empty credentials must not have been
    // forwarded, so exactly one request arrives.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, kBody);
    EXPECT_EQ(requests[0].headers.at("content-type"), kContentType);
}

TEST_F(HttpClient, Socks5WithAndWithoutCredentials)
{
    CLoopbackHttpServer server(&Ok);
    const uint16_t authPort = test::FreeLoopbackPort();
    // Two microsocks children are started: one requires a user name and password, the other
    // accepts any client.
    CChildServer withAuth({QVT_MICROSOCKS, "-i", "127.0.0.1", "-p", std::to_string(authPort), "-u", "anna", "-P",
                           "s3cret"},
                          authPort);
    const uint16_t openPort = test::FreeLoopbackPort();
    CChildServer open({QVT_MICROSOCKS, "-i", "127.0.0.1", "-p", std::to_string(openPort)}, openPort);
    ASSERT_TRUE(withAuth.Ready());
    ASSERT_TRUE(open.Ready());

    struct Case {
        uint16_t port;
        const char* user;
        const char* password;
        long status;
    };
    // Only the right credentials on the authenticating proxy and the anonymous request on the open
    // proxy succeed, so the server sees exactly two requests.
    for (const Case& c : {Case{authPort, "anna", "s3cret", 200}, Case{authPort, "anna", "wrong", 0},
                          Case{authPort, "", "", 0}, Case{openPort, "", "", 200}}) {
        CHttpClient client;
        ASSERT_TRUE(client.SetProxy(Proxy(PROXY_SOCKS5, c.port, c.user, c.password)));
        std::string reply;
        EXPECT_EQ(Post(client, server.Url(), reply), c.status) << c.port << " " << c.user << "/" << c.password;
    }
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(HttpClient, Socks4WithoutUserIdAndSocks4aWithTheUserName)
{
    CLoopbackHttpServer server(&Ok);
    CSocks4Server socks;
    std::string reply;

    CHttpClient socks4;
    // Both clients get credentials. The checks below show that plain SOCKS4 sends an empty user
    // id, while SOCKS4A sends the user name and no password.
    ASSERT_TRUE(socks4.SetProxy(Proxy(PROXY_SOCKS4, socks.Port(), "anna", "s3cret")));
    EXPECT_EQ(Post(socks4, server.Url(), reply), 200);

    CHttpClient socks4a;
    ASSERT_TRUE(socks4a.SetProxy(Proxy(PROXY_SOCKS4A, socks.Port(), "anna", "s3cret")));
    // "localhost" is left for the proxy to resolve, so the 4A greeting carries a 0.0.0.x address
    // followed by the name.
    EXPECT_EQ(Post(socks4a, "http://localhost:" + std::to_string(server.Port()) + "/checkversion.php", reply), 200);

    const auto greetings = socks.Greetings();
    ASSERT_EQ(greetings.size(), 2u);
    EXPECT_EQ(greetings[0].version, 4);
    EXPECT_EQ(greetings[0].command, 1);
    EXPECT_EQ(greetings[0].address, 0x7F000001u);
    EXPECT_EQ(greetings[0].port, server.Port());
    EXPECT_EQ(greetings[0].userId, "");
    EXPECT_EQ(greetings[1].version, 4);
    EXPECT_GT(greetings[1].address, 0u);
    EXPECT_LT(greetings[1].address, 256u);
    EXPECT_EQ(greetings[1].host, "localhost");
    EXPECT_EQ(greetings[1].userId, "anna");
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(HttpClient, ARefusingProxyIsAFailure)
{
    CLoopbackHttpServer server(&Ok);
    test::CRefusingPort nobody;
    // Each proxy kind pointed at a refusing port must fail with 0, and none of them may fall
    // through to the server.
    for (int32_t type : {PROXY_HTTP, PROXY_SOCKS4, PROXY_SOCKS4A, PROXY_SOCKS5}) {
        CHttpClient client;
        ASSERT_TRUE(client.SetProxy(Proxy(type, nobody.Port())));
        std::string reply;
        EXPECT_EQ(Post(client, server.Url(), reply), 0) << type;
    }
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
} // namespace Qvt
