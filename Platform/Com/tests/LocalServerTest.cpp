/*
 * Tests activation of the test class in a local server process, found through the LocalServer32
 * entry that SetUp registers. It checks that clients arriving together share one server, and that
 * the server serves while any client remains and then ends. It checks that a server deciding to
 * end still takes a client already queued, and that a killed server fails pending and later calls.
 * It also checks that unregistered classes, unmarshalable requests, malformed frames and another
 * user's client are refused without harming the connections that work. Starts reads the file
 * beside the server path, which the tests expect to hold one line per launch.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "Platform/Com/Activation.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Com/tests/ComTestSupport.h"
#include "Platform/Com/tests/TestCalc.h"
#include "Platform/Messages/MessageSocket.h"
#include "TestSupport/LocalUsers.h"

namespace Qvt::Com::test {
namespace {

class LocalServerTest : public ::testing::Test {
protected:
    // Runs before each test, so every test can marshal ITestCalc and launch a server without
    // depending on the order the tests run in.
    void SetUp() override
    {
        RegisterTestCalcMarshaler();
        // Naming QVT_COM_TEST_SERVER as the class's local server is what lets a client with no
        // server running start one.
        RegisterServer(CLSID_TestCalc, "LocalServer32", QVT_COM_TEST_SERVER);
    }

    // Asks for a local server only, so an in-process factory is never used for the object.
    static HRESULT Connect(CComPtr<ITestCalc>& calc)
    {
        return CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, calc.OutVoid());
    }

    // A failed call is recorded by EXPECT_EQ but not returned, so the caller then sees pid 0.
    static DWORD ServerPid(ITestCalc* calc)
    {
        DWORD pid = 0;
        EXPECT_EQ(calc->ServerPid(&pid), S_OK);
        return pid;
    }

    // A missing file reads as 0, because getline fails at once on a stream that did not open.
    static int Starts()
    {
        std::ifstream file(LocalServerPath(CLSID_TestCalc) + ".starts");
        int lines = 0;
        for (std::string line; std::getline(file, line);)
            ++lines;
        return lines;
    }
};

TEST_F(LocalServerTest, ClientsArrivingTogetherShareOneServerThatEndsWithThem)
{
    std::vector<std::future<DWORD>> clients;
    std::promise<void> go;
    // A shared future lets both client threads wait on one signal, so their connections race as
    // closely as possible.
    std::shared_future<void> started = go.get_future().share();
    std::vector<CComPtr<ITestCalc>> held(2);
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::async(std::launch::async, [&, i] {
            started.wait();
            EXPECT_EQ(Connect(held[i]), S_OK);
            // A failed connection yields pid 0, which the ASSERT_NE below rejects for the first
            // client.
            return held[i] ? ServerPid(held[i].Get()) : 0;
        }));
    }
    go.set_value();
    const DWORD first = clients[0].get();
    const DWORD second = clients[1].get();
    ASSERT_NE(first, 0u);
    // The same pid for both clients means the racing connections reached one server and did not
    // start two.
    EXPECT_EQ(first, second);
    EXPECT_NE(first, static_cast<DWORD>(::getpid()));
    // One line in the starts file confirms that only one launch happened.
    EXPECT_EQ(Starts(), 1);

    // Texts cross whole: Chinese, a surrogate pair, the longest allowed.
    for (const std::u16string& text :
         {std::u16string(u"镜像 \xD83D\xDD11"), std::u16string(kMaxWireStringBytes / 2, u'x'), std::u16string()}) {
        // The length is passed explicitly, so the surrogate pair and the empty string cross as
        // exact code units.
        CBstr in(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
        CBstr out;
        EXPECT_EQ(held[0]->Echo(in.Get(), out.Out()), S_OK);
        EXPECT_EQ(out.View(), text);
    }

    // Dropping one of two clients must leave the server running for the other.
    held[0].Reset();
    LONG sum = 0;
    EXPECT_EQ(held[1]->Add(1, 2, &sum), S_OK) << "the server serves while a client remains";
    EXPECT_EQ(sum, 3);
    held[1].Reset();
    // With its last client gone, the server process is expected to end on its own.
    EXPECT_TRUE(WaitForProcessEnd(static_cast<pid_t>(first)));
}

TEST_F(LocalServerTest, AClientConnectingAsTheServerDecidesToEndIsServedAndTheNextStartsANewServer)
{
    // A server of this process: once its first client has gone, it waits
    // until the next has connected (its connection queued, not yet
    // accepted) before it decides whether to end.
    std::promise<HRESULT> listening;
    // Lets the main thread connect its second client only after the gone handler has run for the
    // first.
    std::promise<void> firstGone;
    std::thread server([&] {
        CComPtr<IClassFactory> factory;
        CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid());
        const HRESULT served = ServeLocalClass(CLSID_TestCalc, factory.Get());
        // Reported before the loop, so the main thread connects only after the class is served (or
        // learns that serving failed).
        listening.set_value(served);
        bool first = true;
        // When serving failed, the loop never runs and the thread exits straight away.
        bool done = FAILED(served);
        // On the first client's departure, the handler blocks until the wake fd shows the second
        // connection queued, for at most 10 s. This forces StopServingWhenUnused to decide while a
        // client is waiting but not yet accepted.
        SetLocalClientGoneHandler([&] {
            if (std::exchange(first, false)) {
                firstGone.set_value();
                pollfd queued{LocalServerWakeFd(), POLLIN, 0};
                EXPECT_EQ(::poll(&queued, 1, 10000), 1);
            }
            // The test expects this to stay false while the queued client is taken in, and to turn
            // true once that client leaves too.
            done = StopServingWhenUnused();
        });
        while (!done) {
            pollfd ready{LocalServerWakeFd(), POLLIN, 0};
            ::poll(&ready, 1, -1);
            ServeLocalClients();
        }
        // The handler captures locals of this thread, so it is cleared before they go out of
        // scope.
        SetLocalClientGoneHandler({});
    });
    ASSERT_EQ(listening.get_future().get(), S_OK);

    LONG sum = 0;
    {
        CComPtr<ITestCalc> first;
        ASSERT_EQ(Connect(first), S_OK);
        // The first client must be served by this thread's server, not by a launched process.
        EXPECT_EQ(ServerPid(first.Get()), static_cast<DWORD>(::getpid()));
    }
    firstGone.get_future().wait();
    {
        CComPtr<ITestCalc> second;
        ASSERT_EQ(Connect(second), S_OK) << "taken in by the server that was deciding to end";
        EXPECT_EQ(ServerPid(second.Get()), static_cast<DWORD>(::getpid()));
        EXPECT_EQ(second->Add(40, 2, &sum), S_OK);
        EXPECT_EQ(sum, 42);
    }
    // Returns only once the handler has decided to stop, after the second client left.
    server.join();

    // That server has stopped listening: the next client starts a new one.
    EXPECT_FALSE(std::filesystem::exists(LocalServerPath(CLSID_TestCalc)));
    CComPtr<ITestCalc> third;
    ASSERT_EQ(Connect(third), S_OK);
    // The next client is served by a different process: a newly started server.
    EXPECT_NE(ServerPid(third.Get()), static_cast<DWORD>(::getpid()));
    // Exactly one launch is counted, so serving from this thread did not count as a start.
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(third->Add(1, 2, &sum), S_OK);
}

TEST_F(LocalServerTest, AServerKilledDuringACallFailsItAndLaterCalls)
{
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(Connect(calc), S_OK);
    const pid_t server = static_cast<pid_t>(ServerPid(calc.Get()));
    // A 30 s Wait keeps a call open on the server, so the kill lands in the middle of it.
    std::future<HRESULT> waiting = std::async(std::launch::async, [&] { return calc->Wait(30000); });
    // Gives the Wait request time to reach the server before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    // The pending call must fail within 10 s instead of lasting the full 30 s.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), RPC_E_DISCONNECTED);
    LONG sum = 0;
    // The proxy stays disconnected, so later calls fail the same way.
    EXPECT_EQ(calc->Add(1, 1, &sum), RPC_E_DISCONNECTED);
    EXPECT_TRUE(WaitForProcessEnd(server));

    // The next client starts a new one.
    CComPtr<ITestCalc> again;
    ASSERT_EQ(Connect(again), S_OK);
    EXPECT_NE(static_cast<pid_t>(ServerPid(again.Get())), server);
}

TEST_F(LocalServerTest, UnregisteredAndUnmarshalableRequestsAreRefused)
{
    // A non-null start value shows that the failing call clears the out pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Unserved, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // No proxy crosses for IUnknown alone, and an outer cannot aggregate a
    // local object.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), E_NOINTERFACE);
    CComPtr<ITestCalc> outer;
    // A live object serves as the would-be outer for the aggregation attempt.
    ASSERT_EQ(Connect(outer), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, outer.Get(), CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
}

TEST_F(LocalServerTest, ABadFrameClosesOnlyItsOwnConnection)
{
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(Connect(calc), S_OK);
    const std::vector<std::vector<uint8_t>> bad = {
        {1, 2, 3},                                                   // short
        CWireWriter().Frame({kCreateMethod, 0}),                     // create without an IID
        [] { CWireWriter w; w.Guid(IID_ITestCalc); auto f = w.Frame({0, 0}); f[0] ^= 1; return f; }(), // magic
        [] { CWireWriter w; w.Guid(IID_ITestCalc); auto f = w.Frame({0, 0}); f[12] += 1; return f; }(), // size
        [] { CWireWriter w; w.U32(0); return w.Frame({3, 0}); }(), // a method before the object
    };
    for (const std::vector<uint8_t>& frame : bad) {
        int error = 0;
        // Each bad frame goes on its own raw connection, bypassing the proxy, so one refusal
        // cannot hide another.
        Posix::CUniqueFd fd =
            Messages::ConnectTo(LocalServerPath(CLSID_TestCalc), Messages::CDeadline::After(5000), error);
        ASSERT_TRUE(fd.Valid());
        ASSERT_EQ(Messages::WritePacket(fd.Get(), frame, Messages::CDeadline::After(5000)), 0);
        pollfd ready{fd.Get(), POLLIN, 0};
        // Readiness here means either an answer or the server's close.
        ASSERT_EQ(::poll(&ready, 1, 5000), 1);
        uint8_t reply[64];
        // A zero-length read is taken as the server closing the connection without replying.
        EXPECT_EQ(Messages::ReadPacket(fd.Get(), reply, sizeof reply), 0) << "closed without an answer";
    }
    LONG sum = 0;
    // The proxy's own connection still works after all the bad frames.
    EXPECT_EQ(calc->Add(20, 22, &sum), S_OK);
    EXPECT_EQ(sum, 42);
}

TEST_F(LocalServerTest, AnotherUsersClientIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(Connect(calc), S_OK);
    // Root's server path is taken before the fork, so the child can try that exact path.
    const std::string rootsServer = LocalServerPath(CLSID_TestCalc);
    const Qvt::test::SAccount nobody = Qvt::test::Nobody();
    const pid_t child = ::fork();
    if (child == 0) {
        // Supplementary groups and the gid are dropped while still root, since after setuid the
        // child could no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody.gid) != 0 || ::setuid(nobody.uid) != 0)
            ::_exit(2);
        // Its own folder cannot be made in root's state root, and root's
        // server is no server of its.
        void* object = nullptr;
        const HRESULT result =
            CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, &object);
        int error = 0;
        // Connecting straight to root's socket must also fail within 1 s.
        const bool reached = Messages::ConnectTo(rootsServer, Messages::CDeadline::After(1000), error).Valid();
        ::_exit(SUCCEEDED(result) || object || reached ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    LONG sum = 0;
    // Root's server still serves after the refused attempts.
    EXPECT_EQ(calc->Add(2, 2, &sum), S_OK);
}

} // namespace
} // namespace Qvt::Com::test
