// The Windows 9x stand-in itself: the ring-0 lock gives way while its holder
// sleeps in a kernel wait and comes back whole, and every file-system call
// passes the installed hooks, newest first, on its way to the bottom.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Win9x/Ifs.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/Win9xHost.h"
#include "TestSupport/TestSupport.h"

namespace {

// The holder takes the lock at two nested levels and sleeps on the event; the main thread can take
// the lock and set the event only if the wait gave both levels up.
TEST(Ring0LockTest, AKernelWaitGivesTheLockUpAndTakesBackEveryLevel)
{
    Nt::KEVENT event;
    Nt::KeInitializeEvent(&event, Nt::NotificationEvent, Nt::FALSE);
    std::atomic<bool> waiting{false};
    std::atomic<bool> heldAfter{false};
    std::thread holder([&] {
        W9x::CRing0Scope outer;
        W9x::CRing0Scope inner;
        waiting = true;
        Nt::KeWaitForSingleObject(&event, Nt::Executive, Nt::KernelMode, Nt::FALSE, nullptr);
        // Read while both scopes are still open, so it is true only if the wait took the lock back
        // on its return.
        heldAfter = W9x::Ring0Held();
    });
    // The flag is set just before the wait begins; the host's waiting count confirms the holder is
    // already inside it before the lock is taken below.
    while (!waiting || Nt::Host::WaitingThreadCount() == 0)
        std::this_thread::yield();
    {
        // Free while its holder sleeps.
        W9x::CRing0Scope ring0;
        Nt::KeSetEvent(&event, 0, Nt::FALSE);
    }
    holder.join();
    EXPECT_TRUE(heldAfter);
    // The main thread's own scope has ended, so this thread holds no level.
    EXPECT_FALSE(W9x::Ring0Held());
}

// One hook call as a hook saw it: which hook, the IFS function and the request's process id.
struct SSeen {
    const char* hook;
    int function;
    uint32_t process;
};
std::vector<SSeen> gSeen;
// The chain pointer each install returned; each hook calls through its own to pass the request on.
W9x::ppIFSFileHookFunc gBelowFirst = nullptr;
W9x::ppIFSFileHookFunc gBelowSecond = nullptr;

int FirstHook(W9x::pIFSFunc fsd, int function, int drive, int resource, int codePage, W9x::pioreq request)
{
    gSeen.push_back({"first", function, request->ir_pid});
    return (*gBelowFirst)(fsd, function, drive, resource, codePage, request);
}

// Makes every write-only open a read-write one.
int SecondHook(W9x::pIFSFunc fsd, int function, int drive, int resource, int codePage, W9x::pioreq request)
{
    gSeen.push_back({"second", function, request->ir_pid});
    // Only the access-mode bits are replaced; the sharing bits in the same flags stay as they
    // were.
    if (function == W9x::IFSFN_OPEN && (request->ir_flags & W9x::ACCESS_MODE_MASK) == W9x::ACCESS_WRITEONLY)
        request->ir_flags = (request->ir_flags & ~W9x::ACCESS_MODE_MASK) | W9x::ACCESS_READWRITE;
    return (*gBelowSecond)(fsd, function, drive, resource, codePage, request);
}

// The host is reset before and after each test, so no hook or open file outlives it. The file
// holds "0123456789", and mPath names it on drive Z with backslashes, so "/s/file.bin" becomes
// "Z:\s\file.bin".
class HookChainTest : public testing::Test {
protected:
    void SetUp() override
    {
        W9x::Host::Reset();
        gSeen.clear();
        mHost = Qvt::test::StateRootPath() + "/file.bin";
        mPath = "Z:" + mHost;
        for (char& c : mPath)
            c = c == '/' ? '\\' : c;
        std::ofstream(mHost) << "0123456789";
    }
    void TearDown() override { W9x::Host::Reset(); }

    // Opens the file write-only through the ring-0 service, reads it and
    // closes it: the error of the first call that failed.
    uint32_t Ring0RoundTrip()
    {
        // Each ring-0 call reports failure through the carry flag, with the error code in Eax.
        W9x::CLIENT_REGISTERS registers{};
        registers.Eax = W9x::R0_OPENCREATFILE;
        registers.Ebx = W9x::ACCESS_WRITEONLY | W9x::SHARE_DENYNONE;
        registers.Edx = W9x::ACTION_OPENEXISTING;
        registers.Esi = reinterpret_cast<uintptr_t>(mPath.c_str());
        W9x::IFSMgr_Ring0_FileIO(registers);
        if (registers.EFlags & W9x::CF_MASK)
            return static_cast<uint32_t>(registers.Eax);
        const auto handle = registers.Eax;
        char buffer[4] = {};
        registers = {};
        registers.Eax = W9x::R0_READFILE;
        registers.Ebx = handle;
        registers.Ecx = sizeof buffer;
        // The read position: four bytes from offset 2 of "0123456789" give "2345".
        registers.Edx = 2;
        registers.Esi = reinterpret_cast<uintptr_t>(buffer);
        W9x::IFSMgr_Ring0_FileIO(registers);
        // Zero on success, else the error code; a failed read leaves the buffer zeroed, hence the
        // four NULs expected.
        const uint32_t read = (registers.EFlags & W9x::CF_MASK) ? static_cast<uint32_t>(registers.Eax) : 0;
        EXPECT_EQ(std::string(buffer, sizeof buffer), read == 0 ? "2345" : std::string(4, '\0'));
        registers = {};
        registers.Eax = W9x::R0_CLOSEFILE;
        registers.Ebx = handle;
        // The handle is closed even after a failed read; the close's own result is not checked.
        W9x::IFSMgr_Ring0_FileIO(registers);
        return read;
    }

    std::string mHost;
    std::string mPath;
};

TEST_F(HookChainTest, EveryCallPassesTheHooksNewestFirstAndAHookMayChangeIt)
{
    W9x::CRing0Scope ring0;
    // Without the second hook a write-only open cannot read.
    EXPECT_EQ(Ring0RoundTrip(), 5u);
    gBelowFirst = W9x::IFSMgr_InstallFileSystemApiHook(&FirstHook);
    gBelowSecond = W9x::IFSMgr_InstallFileSystemApiHook(&SecondHook);
    ASSERT_NE(gBelowFirst, nullptr);
    ASSERT_NE(gBelowSecond, nullptr);
    // A hook already in the chain is refused and not added twice, which the count of six below
    // depends on.
    EXPECT_EQ(W9x::IFSMgr_InstallFileSystemApiHook(&FirstHook), nullptr) << "installed twice";

    EXPECT_EQ(Ring0RoundTrip(), 0u);
    // Open, read and close, each seen once by both hooks.
    ASSERT_EQ(gSeen.size(), 6u);
    const int functions[] = {W9x::IFSFN_OPEN, W9x::IFSFN_READ, W9x::IFSFN_CLOSE};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(gSeen[2 * i].hook, "second");
        EXPECT_STREQ(gSeen[2 * i + 1].hook, "first");
        EXPECT_EQ(gSeen[2 * i].function, functions[i]);
        EXPECT_EQ(gSeen[2 * i].process, W9x::kRing0ProcessId);
    }
    EXPECT_EQ(W9x::Host::FileCalls().back().function, W9x::R0_CLOSEFILE);

    // DOS calls pass them too, as another process's.
    gSeen.clear();
    W9x::CLIENT_REGISTERS registers{};
    registers.Eax = 0x716C;
    registers.Ebx = W9x::ACCESS_READONLY | W9x::SHARE_DENYNONE;
    registers.Edx = W9x::ACTION_OPENEXISTING;
    registers.Esi = reinterpret_cast<uintptr_t>(mPath.c_str());
    W9x::Exec_VxD_Int(0x21, registers);
    ASSERT_FALSE(registers.EFlags & W9x::CF_MASK);
    // The handle the open returned goes in Ebx for the close.
    registers.Ebx = registers.Eax;
    registers.Eax = 0x3E00;
    W9x::Exec_VxD_Int(0x21, registers);
    // Two DOS calls, each through both hooks.
    ASSERT_EQ(gSeen.size(), 4u);
    EXPECT_NE(gSeen[0].process, W9x::kRing0ProcessId);

    // With the first hook out the second passes straight to the bottom.
    EXPECT_EQ(W9x::IFSMgr_RemoveFileSystemApiHook(&FirstHook), 0);
    // The hook is no longer in the chain, so a second removal fails.
    EXPECT_EQ(W9x::IFSMgr_RemoveFileSystemApiHook(&FirstHook), -1);
    gSeen.clear();
    EXPECT_EQ(Ring0RoundTrip(), 0u);
    EXPECT_EQ(gSeen.size(), 3u);
    // Leftovers still counts the installed second hook until it too is removed.
    EXPECT_EQ(W9x::Host::Leftovers(), "1 file-system hooks");
    EXPECT_EQ(W9x::IFSMgr_RemoveFileSystemApiHook(&SecondHook), 0);
    EXPECT_EQ(W9x::Host::Leftovers(), "");
}

} // namespace
