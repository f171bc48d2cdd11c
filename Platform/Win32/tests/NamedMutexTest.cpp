// Named mutexes in one process: sharing by name, the namespaces and file
// names, the file modes that the security attributes give, ownership,
// recursion, abandonment and time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/MemoryApi.h"
#include "Platform/Win32/NamedObjectFile.h"
#include "Platform/Win32/SecurityApi.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/tests/NamedObjectTestSupport.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::CScopedHandle;
using test::CScopedWindowsVersion;
using test::NamedObjectTest;

// A descriptor that allows Everyone all access to a mutex, built with the
// security calls as the system builds it.
class CEveryoneDescriptor {
public:
    // Allocates the world SID and an ACL here, and the destructor frees them. The attributes point
    // at the member descriptor, which points at the ACL, so this object must outlive every call
    // given Attributes().
    explicit CEveryoneDescriptor(ACCESS_MASK access = MUTEX_ALL_ACCESS)
    {
        EXPECT_TRUE(AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0,
                                             0, 0, &mSid));
        EXPLICIT_ACCESS_A entry = {};
        entry.grfAccessPermissions = access;
        entry.grfAccessMode = SET_ACCESS;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entry.Trustee.ptstrName = static_cast<LPSTR>(mSid);
        // SET_ACCESS makes the one entry grant exactly the given mask to the world group.
        EXPECT_EQ(SetEntriesInAclA(1, &entry, nullptr, &mAcl), ERROR_SUCCESS);
        EXPECT_TRUE(InitializeSecurityDescriptor(&mDescriptor, SECURITY_DESCRIPTOR_REVISION));
        // TRUE marks the DACL present, and FALSE says it was set explicitly rather than by
        // default.
        EXPECT_TRUE(SetSecurityDescriptorDacl(&mDescriptor, TRUE, mAcl, FALSE));
        mAttributes = {sizeof mAttributes, &mDescriptor, TRUE};
    }
    ~CEveryoneDescriptor()
    {
        // LocalFree releases the ACL that SetEntriesInAclA allocated, and FreeSid releases the SID
        // from AllocateAndInitializeSid.
        LocalFree(mAcl);
        FreeSid(mSid);
    }
    SECURITY_ATTRIBUTES* Attributes() { return &mAttributes; }

private:
    PSID mSid = nullptr;
    ACL* mAcl = nullptr;
    SECURITY_DESCRIPTOR mDescriptor = {};
    SECURITY_ATTRIBUTES mAttributes = {};
};

class NamedMutex : public NamedObjectTest {};

TEST_F(NamedMutex, ASecondCreateOpensTheSameMutexAndSays183)
{
    CScopedHandle first(CreateMutexA(nullptr, FALSE, "Global\\Shared"));
    ASSERT_NE(first.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CScopedHandle second(CreateMutexA(nullptr, FALSE, "Global\\Shared"));
    ASSERT_NE(second.Get(), nullptr);
    // The second create opens the existing mutex: it returns a new handle value and sets
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first.Get(), second.Get());

    ASSERT_EQ(WaitForSingleObject(first.Get(), 0), WAIT_OBJECT_0);
    // Ownership belongs to the thread, not the handle. Another thread waiting through the second
    // handle times out, while this thread can release through that handle.
    DWORD otherThread = 0;
    std::thread([&] { otherThread = WaitForSingleObject(second.Get(), 0); }).join();
    EXPECT_EQ(otherThread, WAIT_TIMEOUT) << "the two handles are one mutex";
    EXPECT_TRUE(ReleaseMutex(second.Get())) << "released through either handle";
    // This thread takes the mutex and ends without releasing it, so the next wait owns the mutex
    // and reports WAIT_ABANDONED.
    std::thread([&] { otherThread = WaitForSingleObject(second.Get(), 0); }).join();
    EXPECT_EQ(otherThread, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first.Get(), 0), WAIT_ABANDONED) << "that thread ended owning it";
    EXPECT_TRUE(ReleaseMutex(first.Get()));
}

TEST_F(NamedMutex, NamesAreCaseSensitiveAndAnEmptyNameMakesAnUnnamedMutex)
{
    CScopedHandle upper(CreateMutexA(nullptr, FALSE, "Global\\Name"));
    // Names that differ only in case make two mutexes. The empty name makes one with no file, so
    // exactly two files exist.
    CScopedHandle lower(CreateMutexA(nullptr, FALSE, "Global\\name"));
    ASSERT_NE(lower.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CScopedHandle unnamed(CreateMutexA(nullptr, FALSE, ""));
    ASSERT_NE(unnamed.Get(), nullptr);
    EXPECT_EQ(test::ObjectFiles().size(), 2u);
}

// Where each name lives, by the reported Windows version: from Windows 2000
// on "Global\" names are machine-wide and other names the user's own; before
// it every name is machine-wide as it stands.
TEST_F(NamedMutex, TheVersionDecidesTheNamespace)
{
    // The per-user folder is "u" followed by the effective user id.
    const std::string user = "u" + std::to_string(::geteuid());
    struct Case {
        const char* version;
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"NT 5.1.2600 Service Pack 3", "Global\\Driver", "global/Driver"},
        {"NT 5.1.2600 Service Pack 3", "Driver", user + "/Driver"},
        {"NT 5.0.2195", "Global\\Driver", "global/Driver"},
        {"NT 6.0.6000", "Driver", user + "/Driver"},
        {"NT 4.0.1381 Service Pack 6a", "Driver", "global/Driver"},
        {"NT 4.0.1381 Service Pack 6a", "Global\\Driver", "global/Global%5CDriver"},
        {"9x 4.10.1998", "Driver", "global/Driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.name);
        // The version object sets the reported version for this pass. The handle closes at the end
        // of each pass, so each pass sees only its own file.
        CScopedWindowsVersion version(c.version);
        CScopedHandle mutex(CreateMutexA(nullptr, FALSE, c.name));
        ASSERT_NE(mutex.Get(), nullptr);
        EXPECT_EQ(test::ObjectFiles(), std::vector<std::string>{c.file});
    }
}

TEST_F(NamedMutex, NamesAreEscapedIntoFileNamesAndLongOnesHashed)
{
    // 150 characters is long enough for the name to be hashed.
    const std::string longName(150, '.');
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"__4D5B5BEE3CCCCBFEF016230CC3533FB5A49ACCD7__", "__4D5B5BEE3CCCCBFEF016230CC3533FB5A49ACCD7__"},
        {"a-b_C9", "a-b_C9"},
        {"a b/c.d%", "a%20b%2Fc%2Ed%25"},
        {"..", "%2E%2E"},
        {"\xD6\xD0", "%D6%D0"},
        {longName, NamedObjectFileName(longName)},
    };
    // Letters, digits, "-" and "_" stay as they are. Every other byte becomes "%" and two
    // upper-case hex digits, so "." gives %2E and ".." cannot name a parent folder.
    for (const auto& c : cases)
        EXPECT_EQ(NamedObjectFileName(c.name), c.file);
    // A hashed file name is "#" and 16 more characters, and two names of the same length with
    // other characters hash apart.
    EXPECT_EQ(NamedObjectFileName(longName).size(), 17u);
    EXPECT_EQ(NamedObjectFileName(longName).front(), '#');
    EXPECT_NE(NamedObjectFileName(longName), NamedObjectFileName(std::string(150, ',')));

    // A hashed name still finds its own object.
    CScopedHandle first(CreateMutexA(nullptr, FALSE, ("Global\\" + longName).c_str()));
    CScopedHandle second(CreateMutexA(nullptr, FALSE, ("Global\\" + longName).c_str()));
    ASSERT_NE(second.Get(), nullptr);
    // Both creates map the long name to the same file, so the second create finds the first mutex.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(test::ObjectFiles(), std::vector<std::string>{"global/" + NamedObjectFileName(longName)});
}

TEST_F(NamedMutex, NameLengthAndEmptyNamesAfterThePrefix)
{
    // The 7 prefix characters plus 253 make 260 in all, which is accepted; one more character
    // gives ERROR_FILENAME_EXCED_RANGE.
    const std::string longest = "Global\\" + std::string(260 - 7, 'x');
    CScopedHandle fits(CreateMutexA(nullptr, FALSE, longest.c_str()));
    EXPECT_NE(fits.Get(), nullptr);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, (longest + "x").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // The prefix alone leaves an empty name, which is refused rather than turned into an unnamed
    // mutex.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(NamedMutex, OneNamespaceForMutexesAndMappings)
{
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, "Global\\Taken"));
    ASSERT_NE(mutex.Get(), nullptr);
    // A mapping cannot take a name that a mutex holds, nor the other way round, and opening the
    // wrong kind fails too, each with ERROR_INVALID_HANDLE.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\Taken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\Taken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    CScopedHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\Map"));
    ASSERT_NE(mapping.Get(), nullptr);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\Map"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The Everyone descriptor opens the object to every user whatever the umask;
// without it only the creator may open it. The shared folder is sticky and
// open to all, a user's own folder closed to others.
TEST_F(NamedMutex, TheDescriptorDecidesTheFileMode)
{
    // Umask 077 would strip every group and other bit, so any 0666 below can only come from the
    // descriptor.
    const mode_t umask = ::umask(077);
    CEveryoneDescriptor everyone;
    CScopedHandle open(CreateMutexA(everyone.Attributes(), FALSE, "Global\\Open"));
    CScopedHandle closed(CreateMutexA(nullptr, FALSE, "Global\\Closed"));
    CEveryoneDescriptor sectionRights(SECTION_ALL_ACCESS);
    // Everyone is granted only SECTION_ALL_ACCESS here.
    CScopedHandle tooFewRights(CreateMutexA(sectionRights.Attributes(), FALSE, "Global\\FewRights"));
    // "Own" has no prefix, so it lands in the user's folder.
    CScopedHandle own(CreateMutexA(everyone.Attributes(), FALSE, "Own"));
    ::umask(umask);

    EXPECT_EQ(test::FileMode(test::GlobalFolder() + "/Open"), 0666u);
    EXPECT_EQ(test::FileMode(test::GlobalFolder() + "/Closed"), 0600u);
    EXPECT_EQ(test::FileMode(test::GlobalFolder() + "/FewRights"), 0600u)
        << "a section's rights do not include a mutex's SYNCHRONIZE";
    EXPECT_EQ(test::FileMode(test::UserFolder() + "/Own"), 0666u);
    EXPECT_EQ(test::FileMode(test::GlobalFolder()), 01777u);
    EXPECT_EQ(test::FileMode(test::UserFolder()), 0700u);
}

TEST_F(NamedMutex, AUserFolderOthersCanEnterIsRefused)
{
    CScopedHandle first(CreateMutexA(nullptr, FALSE, "Mine"));
    ASSERT_NE(first.Get(), nullptr);
    ::chmod(test::UserFolder().c_str(), 0755);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Other"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ::chmod(test::UserFolder().c_str(), 0700);
}

TEST_F(NamedMutex, RecursionAndReleaseByAnotherThread)
{
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, "Global\\Deep"));
    // The owning thread takes the mutex again with any time-out; after three waits it holds a
    // count of 3.
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 10000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);

    BOOL released = TRUE;
    DWORD error = 0;
    // Another thread cannot release a mutex it does not own, so the call fails with
    // ERROR_NOT_OWNER.
    std::thread([&] {
        released = ReleaseMutex(mutex.Get());
        error = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, ERROR_NOT_OWNER);

    // Two releases bring the count from 3 down to 1, so another thread still times out.
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    DWORD waited = 0;
    std::thread([&] { waited = WaitForSingleObject(mutex.Get(), 0); }).join();
    EXPECT_EQ(waited, WAIT_TIMEOUT) << "held once more";
    // The third release frees the mutex, and a fourth fails because this thread no longer owns it.
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_FALSE(ReleaseMutex(mutex.Get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(NamedMutex, AWaitTimesOutOnTheMonotonicClock)
{
    // TRUE makes the creating thread the owner at once.
    CScopedHandle mutex(CreateMutexA(nullptr, TRUE, "Global\\Held"));
    ASSERT_NE(mutex.Get(), nullptr);
    DWORD waited = 0;
    std::chrono::milliseconds took{};
    // The wait is measured on the steady clock, which a change of wall-clock time does not move.
    std::thread([&] {
        const auto start = std::chrono::steady_clock::now();
        waited = WaitForSingleObject(mutex.Get(), 100);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }).join();
    EXPECT_EQ(waited, WAIT_TIMEOUT);
    // The wait must not return before its 100 ms have passed.
    EXPECT_GE(took.count(), 100);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST_F(NamedMutex, InitialOwnershipOnlyForANewMutex)
{
    CScopedHandle created(CreateMutexA(nullptr, TRUE, "Global\\Owned"));
    ASSERT_NE(created.Get(), nullptr);
    CScopedHandle opened;
    DWORD lastError = 0;
    std::thread([&] {
        // The second create runs on another thread, so any ownership would be that thread's.
        // opened is closed by the main thread's scope after the join.
        opened.Reset(CreateMutexA(nullptr, TRUE, "Global\\Owned"));
        lastError = GetLastError();
        EXPECT_EQ(WaitForSingleObject(opened.Get(), 0), WAIT_TIMEOUT) << "the creator owns it";
        EXPECT_FALSE(ReleaseMutex(opened.Get())) << "initial ownership was ignored";
    }).join();
    EXPECT_EQ(lastError, ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(ReleaseMutex(created.Get()));
}

// A thread that ends owning the mutex abandons it, also when every handle was
// closed before its end: the file stays mapped while the thread owns it.
TEST_F(NamedMutex, AThreadEndingOwningItAbandonsIt)
{
    CScopedHandle waiter(CreateMutexA(nullptr, FALSE, "Global\\Abandoned"));
    std::thread([] {
        // The thread waits twice, for a count of 2, then closes its only handle and ends while
        // still owning the mutex.
        HANDLE own = CreateMutexA(nullptr, FALSE, "Global\\Abandoned");
        WaitForSingleObject(own, INFINITE);
        WaitForSingleObject(own, INFINITE);
        CloseHandle(own);
    }).join();
    // The abandoned mutex passes to the waiter with a count of 1, so one release frees it.
    EXPECT_EQ(WaitForSingleObject(waiter.Get(), 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(waiter.Get())) << "owned once, not twice";
    EXPECT_EQ(WaitForSingleObject(waiter.Get(), 0), WAIT_OBJECT_0) << "consistent again";
    EXPECT_TRUE(ReleaseMutex(waiter.Get()));
}

TEST_F(NamedMutex, ClosingAHandleWhileOwningKeepsTheOwnership)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\Kept");
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Closing the only handle does not release the mutex: this thread still owns it.
    ASSERT_TRUE(CloseHandle(mutex));
    CScopedHandle again(CreateMutexA(nullptr, FALSE, "Global\\Kept"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "the owner keeps it alive";
    DWORD waited = 0;
    // Another thread still finds the mutex held. This thread, still the owner, releases it through
    // the new handle.
    std::thread([&] { waited = WaitForSingleObject(again.Get(), 0); }).join();
    EXPECT_EQ(waited, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(again.Get()));
}

TEST_F(NamedMutex, TheLastCloseRemovesTheFileAndItsLock)
{
    HANDLE first = CreateMutexA(nullptr, FALSE, "Global\\Gone");
    HANDLE second = CreateMutexA(nullptr, FALSE, "Global\\Gone");
    const std::string path = test::GlobalFolder() + "/Gone";
    // FileInode reports 0 for a missing file, which the check after the last close relies on.
    const ino_t inode = test::FileInode(path);
    ASSERT_NE(inode, 0u);
    // A second link keeps the inode from going to another test's file.
    const std::string pin = Qvt::test::StateRootPath() + "/pin";
    ASSERT_EQ(::link(path.c_str(), pin.c_str()), 0);
    EXPECT_TRUE(test::LockedInodes().contains(inode)) << "lslocks sees the holder's lock";
    ASSERT_TRUE(CloseHandle(first));
    // After the first close the file keeps the same inode. The second and last close removes both
    // the file and its lock.
    EXPECT_EQ(test::FileInode(path), inode) << "still open";
    ASSERT_TRUE(CloseHandle(second));
    EXPECT_EQ(test::FileInode(path), 0u);
    EXPECT_FALSE(test::LockedInodes().contains(inode));
}

TEST_F(NamedMutex, InjectedFailures)
{
    // Each injected failure hits only the next call of that kind, and the call after it behaves
    // normally.
    FailNextCallForTesting(EWin32Call::CreateMutexA, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\Injected"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, "Global\\Injected"));
    FailNextCallForTesting(EWin32Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
    FailNextCallForTesting(EWin32Call::ReleaseMutex, ERROR_NOT_OWNER);
    // The injected release failure leaves the mutex owned, so the real release that follows
    // succeeds.
    EXPECT_FALSE(ReleaseMutex(mutex.Get()));
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));

    HANDLE closed = CreateMutexA(nullptr, FALSE, "Global\\Closed");
    // The injected failure is reported, yet the handle is gone, so a second close fails as well.
    FailNextCallForTesting(EWin32Call::CloseHandle, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(closed)) << "closed all the same";
}

} // namespace
} // namespace Qvt::Win32
