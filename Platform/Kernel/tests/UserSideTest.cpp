// What the kernel keeps of the processes that send requests: ids, handle
// tables and the events they hand over, their user buffers behind MDLs and
// checked copies, and impersonation of their credentials (as root, like CI).
#include <fcntl.h>
#include <grp.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Security.h"
#include "Platform/Kernel/UserEvent.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"
#include "TestSupport/LocalUsers.h"

namespace Nt::test {
namespace {

using UserSideTest = KernelTest;

TEST_F(UserSideTest, ProcessIdsAreNeverReusedAndAnExitedProcessCannotBeOpened)
{
    // Each call registers a process with a uid, gid and supplementary groups and returns its new
    // id.
    const ULONG first = Host::CreateProcess({1000, 1000, {}});
    const ULONG second = Host::CreateProcess({1000, 1000, {}});
    EXPECT_NE(first, second);
    EXPECT_NE(first, kSystemProcessId);
    Host::ExitProcess(first);
    // An id freed by ExitProcess is not handed out again to the next process.
    const ULONG third = Host::CreateProcess({1000, 1000, {}});
    EXPECT_NE(third, first);

    // The process id goes into CLIENT_ID as a handle-sized value; no thread is named.
    CLIENT_ID client{reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(second)), nullptr};
    HANDLE process = nullptr;
    ASSERT_EQ(ZwOpenProcess(&process, PROCESS_ALL_ACCESS, nullptr, &client), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(process), STATUS_SUCCESS);
    client.UniqueProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(first));
    // Once exited, the id no longer resolves to a process, and the out handle is left null.
    EXPECT_EQ(ZwOpenProcess(&process, PROCESS_ALL_ACCESS, nullptr, &client), STATUS_INVALID_CID);
    EXPECT_EQ(process, nullptr);
    Host::ExitProcess(second);
    Host::ExitProcess(third);
}

TEST_F(UserSideTest, TokensResolveOnlyInTheirRequestAndWithinTheirBuffer)
{
    std::array<uint8_t, 64> a{}, b{};
    Host::CUserBufferTable table;
    // Register returns a token whose upper 16 bits count registrations from 1 and whose lower 16
    // bits are the buffer address's low bits, as checked next; b is registered for only 16 of its
    // 64 bytes.
    const uint32_t ta = table.Register(a.data(), 64);
    const uint32_t tb = table.Register(b.data(), 16);
    EXPECT_EQ(ta >> 16, 1u);
    EXPECT_EQ(tb >> 16, 2u);
    EXPECT_EQ(ta & 0xFFFF, reinterpret_cast<uintptr_t>(a.data()) & 0xFFFF);

    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Off the request's thread nothing resolves.
    EXPECT_EQ(WriteUserMemory(UserAddress(tb), bytes, 16), STATUS_ACCESS_VIOLATION);
    {
        // For the scope's lifetime tokens on this thread resolve against table, so the same write
        // that failed above now lands in b.
        Host::CUserBufferScope scope(&table);
        EXPECT_EQ(WriteUserMemory(UserAddress(tb), bytes, 16), STATUS_SUCCESS);
        EXPECT_EQ(std::memcmp(b.data(), bytes, 16), 0);
        struct Case {
            uint32_t token;
            SIZE_T length;
        };
        // Cases: 17 bytes against b's 16; a zero token; a token one past b's start; index 3, never
        // registered; a's low bits under index 0 instead of 1. Each must fail for both writes and
        // reads.
        for (const Case& c : {Case{tb, 17}, Case{0, 0}, Case{tb + 1, 1}, Case{3u << 16, 1}, Case{ta ^ 0x10000, 1}}) {
            SCOPED_TRACE(c.token);
            EXPECT_EQ(WriteUserMemory(UserAddress(c.token), bytes, c.length), STATUS_ACCESS_VIOLATION);
            uint8_t out[17];
            EXPECT_EQ(ReadUserMemory(out, UserAddress(c.token), c.length), STATUS_ACCESS_VIOLATION);
        }
        // Not one of the rejected writes reached a, including the case carrying a's low address
        // bits.
        EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t x) { return x == 0; }));

        // An MDL over a user range maps onto the registered buffer.
        PMDL mdl = IoAllocateMdl(UserAddress(ta), 64, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr);
        // Probing in UserMode resolves the user address through the table, so the system address
        // returned is a's own storage.
        ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess), STATUS_SUCCESS);
        EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), a.data());
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        // 65 bytes runs one byte past a's registered 64, so the probe is refused; that MDL is
        // freed without unlocking since it was never locked.
        mdl = IoAllocateMdl(UserAddress(ta), 65, FALSE, FALSE, nullptr);
        EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess), STATUS_ACCESS_VIOLATION);
        IoFreeMdl(mdl);
        // Kernel memory maps onto itself.
        mdl = IoAllocateMdl(b.data(), 16, FALSE, FALSE, nullptr);
        ASSERT_EQ(MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess), STATUS_SUCCESS);
        EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), b.data());
        // Each successful probe is undone with MmUnlockPages before its IoFreeMdl.
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
}

TEST_F(UserSideTest, EventsAreReferencedOnlyThroughTheirOwnProcesssHandles)
{
    const ULONG owner = Host::CreateProcess({1000, 1000, {}});
    const ULONG other = Host::CreateProcess({1000, 1000, {}});
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The eventfd becomes an event in owner's handle table, and notEvent is a plain kernel object
    // in the same table.
    const HANDLE event = Host::InsertEventHandle(owner, fd);
    const HANDLE notEvent = Host::InsertProcessHandle(owner, std::make_shared<CKernelObject>());
    ASSERT_NE(event, nullptr);

    PVOID object = nullptr;
    {
        // CProcessScope makes handle lookups on this thread use other's table, where owner's
        // handle value means nothing.
        Host::CProcessScope scope(other);
        EXPECT_EQ(ObReferenceObjectByHandle(event, SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr),
                  STATUS_INVALID_HANDLE);
    }
    {
        Host::CProcessScope scope(owner);
        // notEvent resolves in owner's table but is not an event, so the type check fails.
        EXPECT_EQ(ObReferenceObjectByHandle(notEvent, SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr),
                  STATUS_OBJECT_TYPE_MISMATCH);
        // With KernelMode the handle is not looked up in owner's table, so the same value is
        // invalid.
        EXPECT_EQ(ObReferenceObjectByHandle(event, SYNCHRONIZE, *ExEventObjectType, KernelMode, &object, nullptr),
                  STATUS_INVALID_HANDLE);
        // On success object holds a reference that lasts until ObDereferenceObject.
        ASSERT_EQ(ObReferenceObjectByHandle(event, SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr),
                  STATUS_SUCCESS);
    }
    // The reference outlives the process's handle.
    Host::ExitProcess(owner);
    uint64_t count = 0;
    // The eventfd counter is still 0, so this nonblocking read fails instead of blocking.
    EXPECT_LT(::read(fd, &count, sizeof count), 0);
    // Setting the event after its process exited still reaches the eventfd, which then reads back
    // a count of 1.
    KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);
    EXPECT_EQ(::read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 1u);
    // The reference taken through owner's handle is the only one counted; dereferencing it brings
    // the count to 0.
    EXPECT_EQ(Host::ReferencedObjectCount(), 1u);
    ObDereferenceObject(object);
    EXPECT_EQ(Host::ReferencedObjectCount(), 0u);
    ::close(fd);
    Host::ExitProcess(other);
}

// Prepares an impersonation token for the process and sets it on the
// calling thread: the status of the first step that failed.
NTSTATUS ImpersonateProcess(ULONG processId)
{
    CLIENT_ID client{reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(processId)), nullptr};
    HANDLE process = nullptr, token = nullptr, impersonation = nullptr;
    NTSTATUS status = ZwOpenProcess(&process, PROCESS_ALL_ACCESS, nullptr, &client);
    if (NT_SUCCESS(status)) {
        // Each handle is closed as soon as the next step has used it, so a failure at any step
        // leaves nothing open.
        status = ZwOpenProcessTokenEx(process, TOKEN_ALL_ACCESS, OBJ_KERNEL_HANDLE, &token);
        ZwClose(process);
    }
    if (NT_SUCCESS(status)) {
        SECURITY_QUALITY_OF_SERVICE quality{sizeof(SECURITY_QUALITY_OF_SERVICE), SecurityImpersonation,
                                            SECURITY_DYNAMIC_TRACKING, FALSE};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        attributes.SecurityQualityOfService = &quality;
        // EffectiveOnly is FALSE; the duplicate carries the same impersonation quality of service
        // as a made token.
        status = ZwDuplicateToken(token, TOKEN_IMPERSONATE | TOKEN_QUERY, &attributes, FALSE, TokenImpersonation,
                                  &impersonation);
        ZwClose(token);
    }
    if (NT_SUCCESS(status)) {
        // The handle is closed once set; the thread keeps the token until Revert.
        status = ZwSetInformationThread(NtCurrentThread(), ThreadImpersonationToken, &impersonation, sizeof(HANDLE));
        ZwClose(impersonation);
    }
    return status;
}

NTSTATUS Revert()
{
    HANDLE none = nullptr;
    // Setting a null handle ends impersonation on the calling thread.
    return ZwSetInformationThread(NtCurrentThread(), ThreadImpersonationToken, &none, sizeof(HANDLE));
}

// Returns 0 when the open succeeds and errno otherwise, closing any descriptor it opened.
int OpenAs(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0 ? 0 : errno;
}

TEST_F(UserSideTest, ImpersonationOpensFilesAsTheSenderAndRevertsExactly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another identity";
    ASSERT_EQ(::chmod(HostPath("").c_str(), 0711), 0);
    const std::string secret = HostPath("secret");
    ASSERT_EQ(::close(::open(secret.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(::chown(secret.c_str(), 12345, 12345), 0);
    // owner has the file's uid and gid; stranger has neither, and no groups.
    const ULONG owner = Host::CreateProcess({12345, 12345, {12345}});
    const ULONG stranger = Host::CreateProcess({23456, 23456, {}});

    std::thread([&] {
        // setfsuid with -1 changes nothing and returns the current fsuid; raw syscalls read and
        // change only this thread's credentials, where glibc's wrappers would act on every thread.
        const long uidBefore = ::syscall(SYS_setfsuid, -1);
        const long groupsBefore = ::syscall(SYS_getgroups, 0, nullptr);
        ASSERT_EQ(ImpersonateProcess(owner), STATUS_SUCCESS);
        // Impersonating owner moves this thread's fsuid to 12345, which lets it open the 0600
        // file.
        EXPECT_EQ(::syscall(SYS_setfsuid, -1), 12345);
        EXPECT_EQ(OpenAs(secret), 0);
        EXPECT_EQ(Revert(), STATUS_SUCCESS);
        ASSERT_EQ(ImpersonateProcess(stranger), STATUS_SUCCESS);
        EXPECT_EQ(OpenAs(secret), EACCES);
        EXPECT_EQ(Revert(), STATUS_SUCCESS);
        // After the last revert fsuid, fsgid and the group count match what the thread had before
        // any impersonation.
        EXPECT_EQ(::syscall(SYS_setfsuid, -1), uidBefore);
        EXPECT_EQ(::syscall(SYS_setfsgid, -1), static_cast<long>(::getegid()));
        EXPECT_EQ(::syscall(SYS_getgroups, 0, nullptr), groupsBefore);
    }).join();

    Host::ExitProcess(owner);
    // Once owner has exited, ImpersonateProcess stops at its first step, ZwOpenProcess.
    std::thread([&] { EXPECT_EQ(ImpersonateProcess(owner), STATUS_INVALID_CID); }).join();
    Host::ExitProcess(stranger);
}

TEST_F(UserSideTest, AnUnprivilegedHostImpersonatesOnlyItsOwnUid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make an unprivileged child";
    // Two local users are made for the test; if that fails the test is skipped with the reason.
    Qvt::test::CLocalUsers users(2);
    if (!users.Made())
        GTEST_SKIP() << users.Why();
    const uid_t uid = users.Uid(0);
    const gid_t gid = users.Gid(0);
    const ULONG own = Host::CreateProcess({uid, gid, {}});
    const ULONG other = Host::CreateProcess({users.Uid(1), users.Gid(1), {}});
    // Only the child drops root; the parent stays privileged and learns the outcome from the exit
    // status alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dropping root drops the capabilities with it.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(10);
        if (Host::CanImpersonateOthers())
            ::_exit(11);
        if (ImpersonateProcess(own) != STATUS_SUCCESS || Revert() != STATUS_SUCCESS)
            ::_exit(12);
        // Another uid is refused with STATUS_PRIVILEGE_NOT_HELD once the process lacks the
        // privilege.
        if (ImpersonateProcess(other) != STATUS_PRIVILEGE_NOT_HELD)
            ::_exit(13);
        // The refused attempt leaves fsuid at the child's own uid.
        if (::syscall(SYS_setfsuid, -1) != static_cast<long>(uid))
            ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    // _exit in the child ends it without running the exit handlers it inherited; the parent
    // expects a normal exit with status 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Host::ExitProcess(own);
    Host::ExitProcess(other);
}

} // namespace
} // namespace Nt::test
