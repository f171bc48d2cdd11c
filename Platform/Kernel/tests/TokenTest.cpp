// Tokens as a driver reads and makes them: whom the calling thread's token
// stands for (its user, primary group and groups as SIDs of the Unix
// authority), and a token made for a user the driver names, which then
// opens files as that user and no one else (as root, like CI).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/Security.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"

namespace Nt::test {
namespace {

using TokenTest = KernelTest;

// An impersonation token for uid, gid and groups.
NTSTATUS MakeToken(ULONG uid, ULONG gid, const std::vector<ULONG>& groupIds, HANDLE& token)
{
    // The SIDs live on this frame and the token structures below only point at them, so they must
    // outlive the ZwCreateToken call at the end.
    SID user = UnixSid(kUnixUserSid, uid);
    SID primary = UnixSid(kUnixGroupSid, gid);
    std::vector<SID> sids;
    for (const ULONG id : groupIds)
        sids.push_back(UnixSid(kUnixGroupSid, id));
    // TOKEN_GROUPS ends in an array of groups, so the buffer holds the header plus one
    // SID_AND_ATTRIBUTES per group id; with no ids, GroupCount is 0 and the token carries no
    // groups.
    std::vector<UCHAR> groupsBuffer(sizeof(TOKEN_GROUPS) + sids.size() * sizeof(SID_AND_ATTRIBUTES));
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(groupsBuffer.data());
    groups->GroupCount = static_cast<ULONG>(sids.size());
    for (size_t i = 0; i < sids.size(); ++i)
        groups->Groups[i] = {&sids[i], 0};
    TOKEN_USER tokenUser{{&user, 0}};
    TOKEN_PRIMARY_GROUP tokenPrimary{&primary};
    // Impersonation level with dynamic tracking, carried to ZwCreateToken through the object
    // attributes because a TokenImpersonation token is asked for.
    SECURITY_QUALITY_OF_SERVICE quality{sizeof quality, SecurityImpersonation, SECURITY_DYNAMIC_TRACKING, FALSE};
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE puts the new handle in the kernel handle table; the caller closes it with
    // ZwClose.
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    attributes.SecurityQualityOfService = &quality;
    // Only the user, groups and primary group are given; every other part of the token is passed
    // as null.
    return ZwCreateToken(&token, TOKEN_ALL_ACCESS, &attributes, TokenImpersonation, nullptr, nullptr, &tokenUser,
                         groups, nullptr, nullptr, &tokenPrimary, nullptr, nullptr);
}

NTSTATUS SetThreadToken(HANDLE token)
{
    // The information is the handle itself, passed by address; a null handle drops the thread's
    // token, which is how the second test reverts.
    return ZwSetInformationThread(NtCurrentThread(), ThreadImpersonationToken, &token, sizeof token);
}

// The Unix ids read back from a token's user SID, primary group SID and group SIDs, groups kept in
// token order.
struct SWho {
    ULONG uid = 0;
    ULONG gid = 0;
    std::vector<ULONG> groups;
};

// Whom the calling thread's token stands for.
NTSTATUS QueryThread(SWho& who)
{
    HANDLE token = nullptr;
    // OpenAsSelf is TRUE; a thread without a token gets STATUS_NO_TOKEN and no handle is opened,
    // so the early return has nothing to close.
    NTSTATUS status = ZwOpenThreadTokenEx(NtCurrentThread(), TOKEN_QUERY, TRUE, OBJ_KERNEL_HANDLE, &token);
    if (!NT_SUCCESS(status))
        return status;
    // One 512-byte buffer serves all three queries; each result is decoded before the next query
    // overwrites it.
    std::vector<UCHAR> buffer(512);
    ULONG length = 0;
    status = ZwQueryInformationToken(token, TokenUser, buffer.data(), ULONG(buffer.size()), &length);
    // A user SID outside the Unix user authority turns the result into STATUS_INVALID_SID, and
    // once status has failed every later query is skipped.
    if (NT_SUCCESS(status) && !UnixIdOfSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, kUnixUserSid,
                                           who.uid))
        status = STATUS_INVALID_SID;
    if (NT_SUCCESS(status))
        status = ZwQueryInformationToken(token, TokenPrimaryGroup, buffer.data(), ULONG(buffer.size()), &length);
    if (NT_SUCCESS(status) &&
        !UnixIdOfSid(reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer.data())->PrimaryGroup, kUnixGroupSid, who.gid))
        status = STATUS_INVALID_SID;
    if (NT_SUCCESS(status))
        status = ZwQueryInformationToken(token, TokenGroups, buffer.data(), ULONG(buffer.size()), &length);
    if (NT_SUCCESS(status)) {
        const auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
        // Ids are appended in the token's group order, so a token made with {5000, 5001} reads
        // back as {5000, 5001}.
        for (ULONG i = 0; i < groups->GroupCount; ++i) {
            ULONG id = 0;
            if (!UnixIdOfSid(groups->Groups[i].Sid, kUnixGroupSid, id))
                status = STATUS_INVALID_SID;
            who.groups.push_back(id);
        }
    }
    // Every path that opened the token reaches this close, whatever status the queries left.
    ZwClose(token);
    return status;
}

TEST_F(TokenTest, AThreadActingAsItselfHasNoTokenAndSidsAreOfTheUnixAuthority)
{
    // A new thread has never been given a token, so it acts as itself and the open reports
    // STATUS_NO_TOKEN while leaving token null.
    std::thread([] {
        HANDLE token = nullptr;
        EXPECT_EQ(ZwOpenThreadTokenEx(NtCurrentThread(), TOKEN_QUERY, TRUE, OBJ_KERNEL_HANDLE, &token),
                  STATUS_NO_TOKEN);
        EXPECT_EQ(token, nullptr);
    }).join();

    const SID user = UnixSid(kUnixUserSid, 1000);
    const UCHAR expected[16] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 3, 0, 0};
    EXPECT_EQ(std::memcmp(&user, expected, sizeof expected), 0) << "S-1-22-1-1000";
    ULONG id = 0;
    EXPECT_TRUE(UnixIdOfSid(&user, kUnixUserSid, id));
    EXPECT_EQ(id, 1000u);
    // The same SID read against the group authority is refused: the authority must match, not only
    // the layout.
    EXPECT_FALSE(UnixIdOfSid(&user, kUnixGroupSid, id));
    SID other = user;
    // Changing one authority byte keeps the SID well formed but takes it out of the Unix
    // authority.
    other.IdentifierAuthority.Value[5] = 5;
    EXPECT_FALSE(UnixIdOfSid(&other, kUnixUserSid, id));
    EXPECT_FALSE(UnixIdOfSid(nullptr, kUnixUserSid, id));
}

TEST_F(TokenTest, AMadeTokenStandsForItsUserAndOpensFilesAsThatUserOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another identity";
    // 0711 lets other users pass through the host directory without listing it; the file is 0600
    // and owned by uid 12345, so only that uid can open it.
    ASSERT_EQ(::chmod(HostPath("").c_str(), 0711), 0);
    const std::string secret = HostPath("secret");
    ASSERT_EQ(::close(::open(secret.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(::chown(secret.c_str(), 12345, 12345), 0);
    auto openAs = [&] {
        const int fd = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
        const int error = fd >= 0 ? 0 : errno;
        if (fd >= 0)
            ::close(fd);
        return error;
    };

    std::thread([&] {
        HANDLE owner = nullptr;
        ASSERT_EQ(MakeToken(12345, 12345, {5000, 5001}, owner), STATUS_SUCCESS);
        ASSERT_EQ(SetThreadToken(owner), STATUS_SUCCESS);
        // The handle is closed right after it is set, yet the query below still finds the token,
        // so the thread holds its own reference.
        ZwClose(owner);
        SWho who;
        ASSERT_EQ(QueryThread(who), STATUS_SUCCESS);
        EXPECT_EQ(who.uid, 12345u);
        EXPECT_EQ(who.gid, 12345u);
        EXPECT_EQ(who.groups, (std::vector<ULONG>{5000, 5001}));
        // openAs runs on this thread, so the open is checked under the impersonated owner uid
        // 12345.
        EXPECT_EQ(openAs(), 0);

        HANDLE stranger = nullptr;
        ASSERT_EQ(MakeToken(23456, 23456, {}, stranger), STATUS_SUCCESS);
        // Setting a second token replaces the first; uid 23456 is not the owner of a 0600 file, so
        // the open below gets EACCES.
        ASSERT_EQ(SetThreadToken(stranger), STATUS_SUCCESS);
        ZwClose(stranger);
        EXPECT_EQ(openAs(), EACCES);
        SWho other;
        ASSERT_EQ(QueryThread(other), STATUS_SUCCESS);
        EXPECT_EQ(other.uid, 23456u);
        EXPECT_TRUE(other.groups.empty());

        // A null handle ends impersonation, after which the thread again has no token to open.
        EXPECT_EQ(SetThreadToken(nullptr), STATUS_SUCCESS);
        HANDLE none = nullptr;
        EXPECT_EQ(ZwOpenThreadTokenEx(NtCurrentThread(), TOKEN_QUERY, TRUE, OBJ_KERNEL_HANDLE, &none),
                  STATUS_NO_TOKEN);
    }).join();
}

TEST_F(TokenTest, QueriesNameTheLengthTheyNeedAndMadeTokensTakeOnlyUnixSids)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make tokens of other users";
    HANDLE token = nullptr;
    ASSERT_EQ(MakeToken(12345, 100, {1, 2, 3}, token), STATUS_SUCCESS);
    ULONG needed = 0;
    // With a null buffer and zero length the query fails but still writes the size it needs into
    // needed.
    EXPECT_EQ(ZwQueryInformationToken(token, TokenGroups, nullptr, 0, &needed), STATUS_BUFFER_TOO_SMALL);
    std::vector<UCHAR> exact(needed);
    EXPECT_EQ(ZwQueryInformationToken(token, TokenGroups, exact.data(), needed, &needed), STATUS_SUCCESS);
    // One byte short fails again, so needed is the exact size and not merely an upper bound.
    EXPECT_EQ(ZwQueryInformationToken(token, TokenGroups, exact.data(), needed - 1, &needed), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(ZwQueryInformationToken(token, TOKEN_INFORMATION_CLASS(3), exact.data(), needed, &needed),
              STATUS_INVALID_INFO_CLASS);
    ZwClose(token);

    SID user = UnixSid(kUnixGroupSid, 12345); // a group where the user goes
    SID primary = UnixSid(kUnixGroupSid, 100);
    TOKEN_USER tokenUser{{&user, 0}};
    TOKEN_PRIMARY_GROUP tokenPrimary{&primary};
    SECURITY_QUALITY_OF_SERVICE quality{sizeof quality, SecurityImpersonation, SECURITY_DYNAMIC_TRACKING, FALSE};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    attributes.SecurityQualityOfService = &quality;
    // With a group SID where the user SID belongs, creation must fail with STATUS_INVALID_SID.
    EXPECT_EQ(ZwCreateToken(&token, TOKEN_ALL_ACCESS, &attributes, TokenImpersonation, nullptr, nullptr, &tokenUser,
                            nullptr, nullptr, nullptr, &tokenPrimary, nullptr, nullptr),
              STATUS_INVALID_SID);
    // token still held the value of the handle closed above, so this checks that the failed create
    // wrote null into it.
    EXPECT_EQ(token, nullptr);
}

} // namespace
} // namespace Nt::test
