// The system's notices as qvtmsg sends them, and the storage stand-in's
// device notices, each reaching receivers in other programs.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "Platform/Messages/MessageCommand.h"
#include "Platform/Messages/MessageTables.h"
#include "Platform/Messages/Notices.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Messages/tests/PeerProcess.h"

namespace Qvt::Messages {
namespace {

using namespace Win32;
using test::CPeerProcess;
using test::Got;

// status stays -1 when the pipe can't be made or the child didn't exit normally.
struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs the qvtmsg program and collects what it prints.
CommandResult RunQvtMsg(const std::vector<std::string>& arguments)
{
    int output[2];
    if (::pipe(output) != 0)
        return {};
    // The child sends both stdout and stderr into one pipe, so out holds error lines too; exit
    // status 127 means execv failed.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(QVT_MSG_COMMAND)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(QVT_MSG_COMMAND, argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    CommandResult result;
    char chunk[512];
    // The whole output is read before waitpid, so a child with more output than the pipe holds
    // can't block forever; the read reaches EOF only because the parent's copy of the write end
    // was closed above.
    for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) > 0;)
        result.out.append(chunk, static_cast<size_t>(got));
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Builds the two log lines one window should show; for example Both(w, {0,0}, M, {4,0}, M) gives a
// 0/0 line and then a 4/0 line for message M.
std::vector<std::string> Both(uint32_t window, std::pair<long long, long long> first, UINT message,
                              std::pair<long long, long long> second, UINT secondMessage)
{
    return {Got(window, message, first.first, first.second), Got(window, secondMessage, second.first, second.second)};
}

TEST(Notices, SuspendAsksEveryWindowThenSuspendsOrReportsTheDenial)
{
    // Every window first gets a query with wParam 0; a window answering 0x424D5144 counts as a
    // denial, and the follow-up then carries wParam 2 instead of 4.
    const struct {
        const char* answer;
        const char* printed;
        long long then;
    } cases[] = {
        {"1", "suspend: 2 windows answered, 0 denied\n", 4},
        {"0x424D5144", "suspend: 2 windows answered, 1 denied\n", 2},
    };
    for (const auto& c : cases) {
        CPeerProcess denier;
        CPeerProcess other;
        const uint32_t first = denier.MakeWindow(std::string("top answer ") + c.answer);
        const uint32_t second = other.MakeWindow("hidden");
        const CommandResult result = RunQvtMsg({"suspend"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.printed);
        EXPECT_EQ(denier.Got(2), Both(first, {0, 0}, WM_POWERBROADCAST, {c.then, 0}, WM_POWERBROADCAST));
        EXPECT_EQ(other.Got(2), Both(second, {0, 0}, WM_POWERBROADCAST, {c.then, 0}, WM_POWERBROADCAST));
    }
}

TEST(Notices, LogOffAndShutdownEndTheSessionUnlessAWindowRefuses)
{
    // A window answering 0 refuses; both windows still get WM_ENDSESSION, whose wParam is 0 after
    // a refusal and 1 otherwise, with the query's lParam repeated.
    const struct {
        const char* command;
        const char* answer;
        const char* printed;
        long long lParam;
        long long ending;
    } cases[] = {
        // ENDSESSION_LOGOFF arrives as 32-bit programs saw it: negative.
        {"logoff", "0", "logoff: 2 windows answered, 1 refused\n", -2147483648LL, 0},
        {"logoff", "1", "logoff: 2 windows answered, 0 refused\n", -2147483648LL, 1},
        {"shutdown", "1", "shutdown: 2 windows answered, 0 refused\n", 0, 1},
    };
    for (const auto& c : cases) {
        CPeerProcess refuser;
        CPeerProcess other;
        const uint32_t first = refuser.MakeWindow(std::string("top answer ") + c.answer);
        const uint32_t second = other.MakeWindow("hidden");
        const CommandResult result = RunQvtMsg({c.command});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.printed);
        EXPECT_EQ(refuser.Got(2), Both(first, {0, c.lParam}, WM_QUERYENDSESSION, {c.ending, c.lParam}, WM_ENDSESSION));
        EXPECT_EQ(other.Got(2), Both(second, {0, c.lParam}, WM_QUERYENDSESSION, {c.ending, c.lParam}, WM_ENDSESSION));
    }
}

TEST(Notices, ResumeIsOneBroadcast)
{
    CPeerProcess peer;
    const uint32_t window = peer.MakeWindow("top");
    const CommandResult result = RunQvtMsg({"resume"});
    EXPECT_EQ(result.out, "resume: 1 windows answered\n");
    // Resume sends no query: the single message has wParam 7.
    EXPECT_EQ(peer.Got(1), std::vector<std::string>{Got(window, WM_POWERBROADCAST, 7, 0)});
}

TEST(Notices, DeviceNoticesCarryTheVolumeRecord)
{
    CPeerProcess peer;
    const uint32_t window = peer.MakeWindow("top");
    const uint32_t messageOnly = peer.MakeWindow("message");
    // A medium came into E:, the drive D: came, D: and Z: went.
    ASSERT_TRUE(BroadcastDeviceChange(VolumeChange::Arrival, 1u << 4, DBTF_MEDIA));
    ASSERT_TRUE(BroadcastDeviceChange(VolumeChange::Arrival, 1u << 3, 0));
    // The removal mask names two units, so both go out in one record.
    ASSERT_TRUE(BroadcastDeviceChange(VolumeChange::Removal, (1u << 3) | (1u << 25), 0));
    // 537 is WM_DEVICECHANGE, and 32768 comes from an arrival and 32772 from a removal; each
    // record prints byte by byte as size 20, device type, reserved, then the unit mask low byte
    // first, so 1<<4 shows as 10 00 00 00 and (1<<3)|(1<<25) as 08 00 00 02, and last the flags, 1
    // for DBTF_MEDIA.
    const std::string prefix = FormatHandleName(window) + " 537 ";
    EXPECT_EQ(peer.Got(3), (std::vector<std::string>{
                               prefix + "32768 pointer record 14 00 00 00 02 00 00 00 00 00 00 00 10 00 00 00 01 00 00 00",
                               prefix + "32768 pointer record 14 00 00 00 02 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00",
                               prefix + "32772 pointer record 14 00 00 00 02 00 00 00 00 00 00 00 08 00 00 02 00 00 00 00",
                           }));
    // The message-only window got none.
    EXPECT_EQ(peer.Settle().size(), 3u);
    (void)messageOnly;
}

TEST(Notices, QvtMsgSendsARegisteredMessageByNameAndAnyMessageToAHandle)
{
    CPeerProcess peer;
    const uint32_t window = peer.MakeWindow("top answer 77");
    // Registering the name in uppercase here while qvtmsg gets it in lowercase checks that both
    // resolve to one id, which qvtmsg prints as 0x and uppercase hex.
    const UINT id = RegisterWindowMessageA("__E49B96F7B09EC89CF4A70B78504204527F5DEFF7__");
    std::ostringstream idText;
    idText << std::hex << std::uppercase << id;

    CommandResult result =
        RunQvtMsg({"registered", "__e49b96f7b09ec89cf4a70b78504204527f5deff7__", "0x10001", "20003"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "registered 0x" + idText.str() + " sent to all windows\n");
    // wParam and lParam left out are sent as 0, and a handle may be given in hex with 0x or, as in
    // the post below, in decimal.
    result = RunQvtMsg({"send", "0x" + FormatHandleName(window), "0x8100"});
    EXPECT_EQ(result.out, "answer 77\n");
    result = RunQvtMsg({"post", std::to_string(window), "1024", "1", "-1"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(peer.Got(3), (std::vector<std::string>{Got(window, id, 0x10001, 20003), Got(window, 0x8100, 0, 0),
                                                     Got(window, 1024, 1, -1)}));

    // 0x7FFFFFFF names no window, so the send fails with exit status 1 and the Win32 error is
    // printed.
    result = RunQvtMsg({"send", "0x7FFFFFFF", "1024", "0", "0", "100"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "qvtmsg: send failed: Win32 error 1400\n");
    // Each argument list is malformed in one way: none at all, an extra word after logoff, a send
    // without a message, a handle that isn't a number, a post with an extra word, registered
    // without a name, or a wParam past 32 bits; each must give status 2 and a usage line on err.
    for (const std::vector<std::string>& usage :
         {std::vector<std::string>{}, {"logoff", "now"}, {"send", "0x10000"}, {"send", "x", "1"},
          {"post", "1", "2", "3", "4", "5"}, {"registered"}, {"send", "1", "1", "0x100000000"}}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunMessageCommand(usage, out, err), 2);
        EXPECT_EQ(err.str().rfind("usage: qvtmsg", 0), 0u);
    }
}

} // namespace
} // namespace Qvt::Messages
