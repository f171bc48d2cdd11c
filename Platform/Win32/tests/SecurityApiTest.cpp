// The security calls: the bytes of the SID and the access list they build,
// the descriptor, and which descriptors the named objects read as "everyone
// may use it".
#include "Platform/Win32/SecurityApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/MemoryApi.h"

namespace Qvt::Win32 {
namespace {

// Copies `size` bytes starting at `data` into a vector, so a SID or an ACL can be compared byte
// for byte with an expected list. The caller must know that at least `size` bytes there are
// readable.
std::vector<uint8_t> Bytes(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
}

// Builds a SID with `count` sub-authorities. Only the first two can be chosen here; the other six
// are passed as zero. A failed build is recorded as a test failure, and `sid` then stays null.
// Callers free the result with FreeSid.
PSID MakeSid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD first, DWORD second = 0)
{
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&authority, count, first, second, 0, 0, 0, 0, 0, 0, &sid));
    return sid;
}

// Names the SID directly as a well-known group, with no inheritance; `mode` defaults to
// SET_ACCESS. TRUSTEE_IS_SID means the name field holds the SID pointer itself, so the SID must
// outlive every use of the entry.
EXPLICIT_ACCESS_A Entry(PSID sid, ACCESS_MASK access, ACCESS_MODE mode = SET_ACCESS)
{
    EXPLICIT_ACCESS_A entry = {};
    entry.grfAccessPermissions = access;
    entry.grfAccessMode = mode;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPSTR>(sid);
    return entry;
}

TEST(SecurityApi, EveryonesSidAndAnAccessListOfOneEntry)
{
    PSID everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
    // These 12 bytes reappear unchanged as the last 12 bytes of the access list checked below.
    EXPECT_EQ(Bytes(everyone, 12), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));

    const EXPLICIT_ACCESS_A entry = Entry(everyone, MUTEX_ALL_ACCESS);
    ACL* acl = nullptr;
    // SetEntriesInAclA allocates the list itself, which is why the test releases it with LocalFree
    // at the end.
    ASSERT_EQ(SetEntriesInAclA(1, &entry, nullptr, &acl), ERROR_SUCCESS);
    // Header {revision 2, size 28, one entry}, then the entry {allowed, no
    // flags, size 20, mask 0x1F0001} and the SID.
    EXPECT_EQ(Bytes(acl, 28), (std::vector<uint8_t>{2, 0, 28, 0, 1, 0, 0, 0,                    //
                                                     0, 0, 20, 0, 0x01, 0x00, 0x1F, 0x00,          //
                                                     1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));

    // Filling the buffer with 0xEE first shows that InitializeSecurityDescriptor writes every
    // field read below. Zeroed memory would let those checks pass on their own.
    std::vector<uint8_t> descriptor(SECURITY_DESCRIPTOR_MIN_LENGTH, 0xEE);
    ASSERT_TRUE(InitializeSecurityDescriptor(descriptor.data(), SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(descriptor.data(), TRUE, acl, FALSE));
    SECURITY_DESCRIPTOR read;
    std::memcpy(&read, descriptor.data(), sizeof read);
    EXPECT_EQ(read.Revision, 1);
    // Only SE_DACL_PRESENT is set. The FALSE passed as "defaulted" leaves the defaulted flag off,
    // and no owner or group was ever given.
    EXPECT_EQ(read.Control, SE_DACL_PRESENT);
    EXPECT_EQ(read.Dacl, acl);
    EXPECT_EQ(read.Owner, nullptr);

    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.data(), TRUE};
    EXPECT_TRUE(GrantsEveryoneAllAccess(&attributes, MUTEX_ALL_ACCESS));
    // The answer depends on the access asked for. The same list passes for the mask it was built
    // with and fails for any other mask.
    EXPECT_FALSE(GrantsEveryoneAllAccess(&attributes, SECTION_ALL_ACCESS)) << "a mutex's rights are not a section's";

    // LocalFree and FreeSid both return null when they succeed.
    EXPECT_EQ(LocalFree(acl), nullptr);
    EXPECT_EQ(FreeSid(everyone), nullptr);
}

TEST(SecurityApi, OnlyAllAccessForEveryoneCounts)
{
    PSID everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
    // This SID has a different authority and two sub-authorities, so it matches everyone's SID in
    // neither authority nor length.
    PSID users = MakeSid({{0, 0, 0, 0, 0, 5}}, 2, 32, 545);
    // This SID has everyone's authority but a different sub-authority, so the check has to compare
    // the whole SID, not only its authority.
    PSID worldOther = MakeSid(SECURITY_WORLD_SID_AUTHORITY, 1, 1);
    const struct {
        std::vector<EXPLICIT_ACCESS_A> entries;
        bool present, grants;
    } cases[] = {
        {{Entry(everyone, SECTION_ALL_ACCESS)}, true, true},
        {{Entry(everyone, GENERIC_ALL)}, true, true},
        {{Entry(everyone, SECTION_ALL_ACCESS, GRANT_ACCESS)}, true, true},
        {{Entry(users, SECTION_ALL_ACCESS), Entry(everyone, SECTION_ALL_ACCESS)}, true, true},
        {{Entry(everyone, FILE_MAP_READ)}, true, false},
        {{Entry(users, SECTION_ALL_ACCESS)}, true, false},
        {{Entry(worldOther, SECTION_ALL_ACCESS)}, true, false},
        {{Entry(everyone, SECTION_ALL_ACCESS)}, false, false},
        {{}, true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Tags any failure with the row's index, since the rows have no names.
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        ACL* acl = nullptr;
        ASSERT_EQ(SetEntriesInAclA(static_cast<ULONG>(c.entries.size()), c.entries.data(), nullptr, &acl),
                  ERROR_SUCCESS);
        SECURITY_DESCRIPTOR descriptor;
        ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        // A false `present` marks the DACL absent even though `acl` is passed. That is why the row
        // holding an everyone entry with full rights still expects false.
        ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, c.present, acl, FALSE));
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
        EXPECT_EQ(GrantsEveryoneAllAccess(&attributes, SECTION_ALL_ACCESS), c.grants);
        LocalFree(acl);
    }
    // A descriptor pointer of null and a null attributes pointer both answer false.
    SECURITY_ATTRIBUTES noDescriptor = {sizeof noDescriptor, nullptr, TRUE};
    EXPECT_FALSE(GrantsEveryoneAllAccess(&noDescriptor, SECTION_ALL_ACCESS));
    EXPECT_FALSE(GrantsEveryoneAllAccess(nullptr, SECTION_ALL_ACCESS));
    FreeSid(everyone);
    FreeSid(users);
    FreeSid(worldOther);
}

TEST(SecurityApi, RefusedArguments)
{
    PSID sid = nullptr;
    // A count of 9 is refused with ERROR_INVALID_PARAMETER, and a count of 0 is refused too.
    EXPECT_FALSE(AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 0, 0, 0, 0, 0, 0, 0, 0, 0, &sid));

    PSID everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
    ACL* acl = nullptr;
    const EXPLICIT_ACCESS_A deny = Entry(everyone, GENERIC_ALL, DENY_ACCESS);
    // A deny entry is refused with ERROR_NOT_SUPPORTED instead of being built. A null entry array,
    // or an entry with no SID, is refused as an invalid parameter.
    EXPECT_EQ(SetEntriesInAclA(1, &deny, nullptr, &acl), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(SetEntriesInAclA(1, nullptr, nullptr, &acl), ERROR_INVALID_PARAMETER);
    EXPLICIT_ACCESS_A noSid = Entry(nullptr, GENERIC_ALL);
    EXPECT_EQ(SetEntriesInAclA(1, &noSid, nullptr, &acl), ERROR_INVALID_PARAMETER);

    SECURITY_DESCRIPTOR descriptor;
    // Only SECURITY_DESCRIPTOR_REVISION is accepted; revision 2 fails with ERROR_UNKNOWN_REVISION.
    EXPECT_FALSE(InitializeSecurityDescriptor(&descriptor, 2));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);

    // For each call, FailNextCallForTesting makes the next call of that kind fail with
    // ERROR_NOT_ENOUGH_MEMORY. Clearing the last error first shows the code comes from that
    // injected failure and not from the checks above. SetEntriesInAclA reports through its return
    // value, so only that value is checked for it.
    for (EWin32Call call : {EWin32Call::AllocateAndInitializeSid, EWin32Call::SetEntriesInAclA,
                            EWin32Call::InitializeSecurityDescriptor, EWin32Call::SetSecurityDescriptorDacl}) {
        FailNextCallForTesting(call, ERROR_NOT_ENOUGH_MEMORY);
        SetLastError(0);
        const EXPLICIT_ACCESS_A entry = Entry(everyone, GENERIC_ALL);
        switch (call) {
        case EWin32Call::AllocateAndInitializeSid:
            EXPECT_FALSE(AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 1, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
            EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
            break;
        case EWin32Call::SetEntriesInAclA:
            EXPECT_EQ(SetEntriesInAclA(1, &entry, nullptr, &acl), ERROR_NOT_ENOUGH_MEMORY);
            break;
        case EWin32Call::InitializeSecurityDescriptor:
            EXPECT_FALSE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
            EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
            break;
        // The default branch covers SetSecurityDescriptorDacl, the last call in the list.
        default:
            EXPECT_FALSE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
            EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
            break;
        }
    }
    FreeSid(everyone);
}

} // namespace
} // namespace Qvt::Win32
