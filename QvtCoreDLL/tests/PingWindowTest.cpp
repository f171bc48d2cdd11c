// QvtPingWindow against windows of another program: one that answers the
// ping, one that does not know it, and windows that are gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Messages/tests/PeerProcess.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"

namespace {

using namespace Qvt;
using Qvt::Core::QvtPingWindow;
using Qvt::Messages::test::CPeerProcess;
using Qvt::Messages::test::HandleText;
using Qvt::Win32::ULongToHwnd;

// A handle as the peer prints it in its "got" lines.
std::string Printed(uint32_t handle)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", handle);
    return text;
}

TEST(PingWindow, ALivingWindowAnswersAndOthersFail)
{
    CPeerProcess peer;
    const uint32_t living = peer.MakeWindow("top answer 1");
    const uint32_t unknowing = peer.MakeWindow("hidden answer 0");
    EXPECT_EQ(QvtPingWindow(ULongToHwnd(living)), CErrorState());
    // A window that does not know the message answers 0: no success.
    EXPECT_EQ(QvtPingWindow(ULongToHwnd(unknowing)), CErrorState(eQvtError_InvalidArgument));
    const std::string ping = std::to_string(WM_QVT_PING) + " 0 0";
    EXPECT_EQ(peer.Settle(), (std::vector<std::string>{Printed(living) + " " + ping, Printed(unknowing) + " " + ping}));

    peer.Command("destroy " + HandleText(living));
    EXPECT_TRUE(peer.Expect("destroyed").starts_with("1 "));
    EXPECT_EQ(QvtPingWindow(ULongToHwnd(living)), CErrorState(0, Win32::ERROR_INVALID_WINDOW_HANDLE));
    peer.Kill();
    EXPECT_EQ(QvtPingWindow(ULongToHwnd(unknowing)), CErrorState(0, Win32::ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(QvtPingWindow(ULongToHwnd(0)), CErrorState(0, Win32::ERROR_INVALID_WINDOW_HANDLE));
}

} // namespace
