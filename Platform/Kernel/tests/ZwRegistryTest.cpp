// The Zw registry calls over the registry stand-in, on the test's own hives.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ZwRegistry.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"
#include "Platform/Registry/RegKey.h"

namespace Nt {
namespace {

using Qvt::Registry::CRegKey;
using Qvt::Registry::ERegAccess;
using Qvt::Registry::ERegRoot;
using Qvt::Registry::ERegStatus;

// Full access and a non-volatile key by default; `disposition`, when given, receives whether the
// key was created or opened.
NTSTATUS CreateKey(const std::u16string& path, HANDLE& handle, ACCESS_MASK access = KEY_ALL_ACCESS,
                   ULONG options = REG_OPTION_NON_VOLATILE, ULONG* disposition = nullptr)
{
    UNICODE_STRING name = test::Counted(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return ZwCreateKey(&handle, access, &attributes, 0, nullptr, options, disposition);
}

// Opens with read access unless told otherwise.
NTSTATUS OpenKey(const std::u16string& path, HANDLE& handle, ACCESS_MASK access = KEY_READ)
{
    UNICODE_STRING name = test::Counted(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return ZwOpenKey(&handle, access, &attributes);
}

NTSTATUS SetValue(HANDLE key, const std::u16string& name, ULONG type, const void* data, ULONG size)
{
    UNICODE_STRING valueName = test::Counted(name);
    // ZwSetValueKey takes a non-const data pointer, hence the cast.
    return ZwSetValueKey(key, &valueName, 0, type, const_cast<void*>(data), size);
}

// The partial information of a value into a buffer of `length` bytes.
NTSTATUS Query(HANDLE key, const std::u16string& name, ULONG length, std::vector<uint8_t>& answer, ULONG& needed)
{
    UNICODE_STRING valueName = test::Counted(name);
    // The buffer is filled with a marker byte first, so bytes the call leaves alone are not
    // mistaken for zeros it wrote.
    answer.assign(length, 0xEE);
    needed = 0;
    return ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, answer.data(), length, &needed);
}

// Reads a ULONG at a byte offset with memcpy, since the vector's bytes need not be aligned. In
// partial information, offset 4 is Type, 8 is DataLength and the data starts at 12.
ULONG Field(const std::vector<uint8_t>& answer, size_t offset)
{
    ULONG value;
    std::memcpy(&value, answer.data() + offset, sizeof value);
    return value;
}

const std::u16string kSoftware = u"\\Registry\\Machine\\Software";

// TearDown clears call faults planted by a test before the base teardown.
class ZwRegistryTest : public test::KernelTest {
protected:
    void TearDown() override
    {
        Host::ClearCallFaults();
        test::KernelTest::TearDown();
    }
};

TEST_F(ZwRegistryTest, CreateMakesOnlyTheLastKeyAndTellsWhatItDid)
{
    HANDLE key = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(CreateKey(kSoftware, key, KEY_ALL_ACCESS, REG_OPTION_NON_VOLATILE, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    // The same path in capitals opens the key made just before, so names compare
    // case-insensitively.
    ASSERT_EQ(CreateKey(u"\\REGISTRY\\MACHINE\\SOFTWARE", key, KEY_READ, 0, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

    // Creating Missing\Leaf fails because only the last component is ever made; a relative name
    // and a trailing backslash are invalid.
    const struct {
        std::u16string path;
        bool create;
        NTSTATUS status;
    } cases[] = {
        {kSoftware + u"\\Missing\\Leaf", true, STATUS_OBJECT_NAME_NOT_FOUND},
        {kSoftware + u"\\Missing", false, STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\Registry\\User\\Anyone", false, STATUS_OBJECT_NAME_NOT_FOUND},
        {u"Software", false, STATUS_OBJECT_NAME_INVALID},
        {kSoftware + u"\\", false, STATUS_OBJECT_NAME_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        // The handle is set to a non-null value before each call, so the check below proves that a
        // failing call writes null.
        key = reinterpret_cast<HANDLE>(1);
        EXPECT_EQ(c.create ? CreateKey(c.path, key) : OpenKey(c.path, key), c.status);
        EXPECT_EQ(key, nullptr);
    }
}

TEST_F(ZwRegistryTest, PartialInformationIsSizedAsOnThePlatform)
{
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKey(kSoftware, key), STATUS_SUCCESS);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(SetValue(key, u"Five", REG_BINARY, five, sizeof five), STATUS_SUCCESS);
    ASSERT_EQ(SetValue(key, u"Empty", REG_BINARY, nullptr, 0), STATUS_SUCCESS);

    std::vector<uint8_t> answer;
    ULONG needed = 0;
    // 17 bytes are needed: 12 of header plus 5 of data. Below 12, not even the header fits, so the
    // call answers BUFFER_TOO_SMALL with only the size.
    for (const ULONG length : {0u, 1u, 11u}) {
        EXPECT_EQ(Query(key, u"Five", length, answer, needed), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(needed, 17u);
    }
    // 12 to 16 bytes hold the header but not the data: BUFFER_OVERFLOW, with Type and DataLength
    // filled in.
    for (const ULONG length : {12u, 16u}) {
        EXPECT_EQ(Query(key, u"Five", length, answer, needed), STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(needed, 17u);
        EXPECT_EQ(Field(answer, 4), REG_BINARY);
        EXPECT_EQ(Field(answer, 8), 5u);
    }
    EXPECT_EQ(Query(key, u"Five", 17, answer, needed), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 12, answer.end()), std::vector<uint8_t>(five, five + 5));
    // An empty value needs exactly the 12 header bytes.
    EXPECT_EQ(Query(key, u"Empty", 12, answer, needed), STATUS_SUCCESS);
    EXPECT_EQ(needed, 12u);
    EXPECT_EQ(Query(key, u"Missing", 64, answer, needed), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ZwRegistryTest, TextIsUtf16InTheKernelAndUtf8InTheStore)
{
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKey(kSoftware, key), STATUS_SUCCESS);
    const std::u16string path = u"D:\\镜像\\数据.qvt";
    // The byte size includes the terminator: (characters + 1) * 2.
    ASSERT_EQ(SetValue(key, u"Path", REG_SZ, path.c_str(), static_cast<ULONG>(path.size() + 1) * 2), STATUS_SUCCESS);
    // Six UTF-16 units, "a", "bc" and a final empty string, so 12 bytes; the native read below
    // gives ["a", "bc"].
    const std::u16string list(u"a\0bc\0\0", 6);
    ASSERT_EQ(SetValue(key, u"List", REG_MULTI_SZ, list.data(), static_cast<ULONG>(list.size()) * 2), STATUS_SUCCESS);
    const ULONG number = 0x01020304;
    ASSERT_EQ(SetValue(key, u"Number", REG_DWORD, &number, sizeof number), STATUS_SUCCESS);
    // Three bytes are not a whole number of UTF-16 units, and the REG_SZ set is refused.
    EXPECT_EQ(SetValue(key, u"Odd", REG_SZ, "abc", 3), STATUS_INVALID_PARAMETER);

    CRegKey native;
    // The native key LocalMachine\Software is the key the Zw calls wrote, as the values read back
    // here show.
    ASSERT_EQ(CRegKey::Open(ERegRoot::LocalMachine, "Software", ERegAccess::ReadWrite, native), ERegStatus::Success);
    std::string text;
    EXPECT_EQ(native.QueryString("Path", text), ERegStatus::Success);
    EXPECT_EQ(text, "D:\\镜像\\数据.qvt");
    std::vector<std::string> texts;
    EXPECT_EQ(native.QueryMultiString("List", texts), ERegStatus::Success);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "bc"}));
    uint32_t dword = 0;
    EXPECT_EQ(native.QueryDword("Number", dword), ERegStatus::Success);
    EXPECT_EQ(dword, number);
    ASSERT_EQ(native.SetString("Written", "原生"), ERegStatus::Success);

    std::vector<uint8_t> answer;
    ULONG needed = 0;
    ASSERT_EQ(Query(key, u"Written", 64, answer, needed), STATUS_SUCCESS);
    EXPECT_EQ(Field(answer, 4), REG_SZ);
    // "原生" is two UTF-16 units; with the terminator that is 3 * 2 = 6 bytes of DataLength.
    EXPECT_EQ(Field(answer, 8), 6u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(answer.data() + 12), 3), std::u16string(u"原生\0", 3));
    ASSERT_EQ(Query(key, u"List", 64, answer, needed), STATUS_SUCCESS);
    // The list comes back unit for unit, including its closing empty string, with the length taken
    // from DataLength / 2.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(answer.data() + 12), Field(answer, 8) / 2), list);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ZwRegistryTest, AHandleDoesOnlyWhatItWasOpenedFor)
{
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKey(kSoftware, key), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    // A KEY_READ handle may neither set values nor delete the key.
    ASSERT_EQ(OpenKey(kSoftware, key, KEY_READ), STATUS_SUCCESS);
    const ULONG one = 1;
    EXPECT_EQ(SetValue(key, u"One", REG_DWORD, &one, sizeof one), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwDeleteKey(key), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    // KEY_SET_VALUE allows setting but not querying.
    ASSERT_EQ(OpenKey(kSoftware, key, KEY_SET_VALUE), STATUS_SUCCESS);
    EXPECT_EQ(SetValue(key, u"One", REG_DWORD, &one, sizeof one), STATUS_SUCCESS);
    std::vector<uint8_t> answer;
    ULONG needed = 0;
    EXPECT_EQ(Query(key, u"One", 64, answer, needed), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    // Once closed, the handle is invalid for any further call.
    EXPECT_EQ(ZwDeleteKey(key), STATUS_INVALID_HANDLE);
}

TEST_F(ZwRegistryTest, DeletionAndVolatileKeys)
{
    HANDLE parent = nullptr, child = nullptr, stable = nullptr;
    ASSERT_EQ(CreateKey(kSoftware, parent), STATUS_SUCCESS);
    ASSERT_EQ(CreateKey(kSoftware + u"\\PnpInterface", child, KEY_ALL_ACCESS, REG_OPTION_VOLATILE), STATUS_SUCCESS);
    EXPECT_EQ(CreateKey(kSoftware + u"\\PnpInterface\\Stable", stable), STATUS_CHILD_MUST_BE_VOLATILE);
    // A key with a subkey cannot be deleted.
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE);
    EXPECT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    const ULONG one = 1;
    // The child's handle outlives the deletion, but calls through it answer KEY_DELETED.
    EXPECT_EQ(SetValue(child, u"1", REG_DWORD, &one, sizeof one), STATUS_KEY_DELETED);
    // With its only child gone, the parent deletes.
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(parent), STATUS_SUCCESS);
    EXPECT_EQ(OpenKey(kSoftware, parent), STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(CreateKey(kSoftware, parent), STATUS_SUCCESS);
    ASSERT_EQ(CreateKey(kSoftware + u"\\PnpInterface", child, KEY_ALL_ACCESS, REG_OPTION_VOLATILE), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(parent), STATUS_SUCCESS);
    // Dropping volatile keys, as at host start, removes PnpInterface but keeps the non-volatile
    // Software.
    EXPECT_EQ(Qvt::Registry::ClearVolatileKeys(), ERegStatus::Success);  // the host starts again
    EXPECT_EQ(OpenKey(kSoftware + u"\\PnpInterface", child), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(OpenKey(kSoftware, parent), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(parent), STATUS_SUCCESS);
}

TEST_F(ZwRegistryTest, PlantedFaultsHitTheKeysTheyName)
{
    // Every SetValueKey on a key whose name ends in \Broken fails, whichever handle reaches it.
    Host::FailCallsWhere(
        Host::ECall::SetValueKey, [](std::string_view key) { return key.ends_with("\\Broken"); },
        STATUS_REGISTRY_IO_FAILED);
    // As the checks show, the second OpenKey call lands on the create of Broken. It fires once, so
    // the retry succeeds.
    Host::FailNthCall(Host::ECall::OpenKey, 2, STATUS_INSUFFICIENT_RESOURCES);
    HANDLE software = nullptr, broken = nullptr;
    ASSERT_EQ(CreateKey(kSoftware, software), STATUS_SUCCESS);
    EXPECT_EQ(CreateKey(kSoftware + u"\\Broken", broken), STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(CreateKey(kSoftware + u"\\Broken", broken), STATUS_SUCCESS);
    const ULONG one = 1;
    // Software is not matched by the predicate, so setting a value there succeeds.
    EXPECT_EQ(SetValue(software, u"V", REG_DWORD, &one, sizeof one), STATUS_SUCCESS);
    EXPECT_EQ(SetValue(broken, u"V", REG_DWORD, &one, sizeof one), STATUS_REGISTRY_IO_FAILED);
    EXPECT_EQ(ZwClose(broken), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(software), STATUS_SUCCESS);
}

TEST_F(ZwRegistryTest, CallsRunAsTheHostOnAThreadThatImpersonates)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another identity";
    NTSTATUS created = STATUS_PENDING, set = STATUS_PENDING, queried = STATUS_PENDING;
    long identityAfter = -1;
    // The thread takes file-system uid and gid 65534; the registry calls must still succeed, and
    // the identity must be the same afterwards.
    std::thread([&] {
        ::syscall(SYS_setfsgid, 65534);
        ::syscall(SYS_setfsuid, 65534);
        HANDLE key = nullptr;
        created = CreateKey(kSoftware, key);
        const ULONG one = 1;
        set = SetValue(key, u"V", REG_DWORD, &one, sizeof one);
        std::vector<uint8_t> answer;
        ULONG needed = 0;
        queried = Query(key, u"V", 64, answer, needed);
        ZwClose(key);
        // setfsuid(-1) changes nothing and returns the current file-system uid, so this reads the
        // thread's identity after the registry calls.
        identityAfter = ::syscall(SYS_setfsuid, -1);
        ::syscall(SYS_setfsuid, 0);
        ::syscall(SYS_setfsgid, 0);
    }).join();
    EXPECT_EQ(created, STATUS_SUCCESS);
    EXPECT_EQ(set, STATUS_SUCCESS);
    EXPECT_EQ(queried, STATUS_SUCCESS);
    // The calls left the thread's impersonated identity in place.
    EXPECT_EQ(identityAfter, 65534);
}

} // namespace
} // namespace Nt
