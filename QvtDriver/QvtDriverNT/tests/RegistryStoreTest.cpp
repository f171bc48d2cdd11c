// The driver's registry tools over the kernel's key calls: joining key
// names, sized queries, the blob store and the mount service's two
// operations, on the test's own hives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/RtlString.h"
#include "Platform/Kernel/ZwRegistry.h"
#include "QvtDriver/QvtDriverNT/CountedString.h"
#include "QvtDriver/QvtDriverNT/RegKey.h"
#include "QvtDriver/QvtDriverNT/RegistryStore.h"
#include "QvtDriver/QvtDriverNT/ScrambledBlob.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"

namespace Qvt {
namespace {

using test::Status;

// The result points into `text`, which must outlive it; lengths are in bytes, and the maximum also
// counts the terminating null.
Nt::UNICODE_STRING Counted(const std::u16string& text)
{
    return {static_cast<Nt::USHORT>(text.size() * 2), static_cast<Nt::USHORT>(text.size() * 2 + 2),
            const_cast<Nt::WCHAR*>(text.c_str())};
}

const std::u16string kParameters = u"\\Registry\\Machine\\SYSTEM\\Services\\qvtarken\\Parameters";
// The same path in narrow characters, for ReadRegistryString and DeleteRegistryKey, which take
// char strings.
const char* const kParametersAnsi = "\\Registry\\Machine\\SYSTEM\\Services\\qvtarken\\Parameters";

// Each test runs on a hive where the path down to Parameters exists and holds nothing else the
// tests rely on.
class RegistryStoreTest : public test::DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The key the system made for the driver's service, down to Parameters.
        std::u16string path = u"\\Registry\\Machine";
        // One level at a time, because a key whose parent is missing is not created; the orphan
        // store in MissingOrDamagedValuesAndMissingKeys fails this way.
        for (const std::u16string name : {u"SYSTEM", u"Services", u"qvtarken", u"Parameters"}) {
            path += u"\\" + name;
            CQvtRegKey key;
            ASSERT_EQ(key.Open(Counted(path), kNoRelativeName, true, 0, Nt::KEY_ALL_ACCESS, Nt::OBJ_CASE_INSENSITIVE),
                      Nt::STATUS_SUCCESS);
        }
    }
    void TearDown() override
    {
        // Faults set by a test would otherwise stay in force for the next test.
        Nt::Host::ClearCallFaults();
        DriverTest::TearDown();
    }
};

TEST_F(RegistryStoreTest, KeyNamesJoinWithOneBackslashUnlessOneIsThere)
{
    std::string opened;
    // The predicate records each name passed to OpenKey and fails every call, so `opened` shows
    // how the driver joined base and relative name without any key having to exist.
    Nt::Host::FailCallsWhere(
        Nt::Host::ECall::OpenKey,
        [&](std::string_view name) {
            opened = name;
            return true;
        },
        Nt::STATUS_OBJECT_NAME_NOT_FOUND);
    const std::u16string relativeB = u"B", slashB = u"\\B";
    const struct {
        std::u16string base;
        Nt::UNICODE_STRING relative;
        std::string joined;
    } cases[] = {
        {u"\\A", Counted(relativeB), "\\A\\B"},
        {u"\\A\\", Counted(relativeB), "\\A\\B"},
        {u"\\A", Counted(slashB), "\\A\\B"},
        {u"\\A\\", Counted(slashB), "\\A\\\\B"},
        {u"\\A", {0, 4, const_cast<Nt::WCHAR*>(relativeB.c_str())}, "\\A"},
        {u"\\A", {2, 0, const_cast<Nt::WCHAR*>(relativeB.c_str())}, "\\A"},
        {u"\\A", {2, 4, nullptr}, "\\A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.joined);
        CQvtRegKey key;
        EXPECT_EQ(key.Open(Counted(c.base), &c.relative, false, 0, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE),
                  Nt::STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(key.Status(), Nt::STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_FALSE(key.IsOpen());
        EXPECT_EQ(opened, c.joined);
    }
    CQvtRegKey key;
    // The wide-literal overload joins the same way; the return value goes unchecked because the
    // fault fails the open.
    key.Open(Counted(u"\\Base"), u"Wide", true, 0, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE);
    EXPECT_EQ(opened, "\\Base\\Wide");
    key.Open(Counted(u"\\Base"), kNoRelativeName, true, 0, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE);
    EXPECT_EQ(opened, "\\Base");
}

TEST_F(RegistryStoreTest, QueriesAreSizedByTheValue)
{
    CQvtRegKey key;
    ASSERT_EQ(key.Open(Counted(kParameters), u"Device_00_00_00", true, 0, Nt::KEY_ALL_ACCESS,
                       Nt::OBJ_CASE_INSENSITIVE),
              Nt::STATUS_SUCCESS);
    // SetUp stopped at Parameters, so this open creates the subkey.
    EXPECT_EQ(key.Disposition(), Nt::REG_CREATED_NEW_KEY);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(key.SetValue(Counted(u"Five"), Nt::REG_BINARY, five, sizeof five), Nt::STATUS_SUCCESS);
    ASSERT_EQ(key.SetDword(Counted(u"Number"), 7), Nt::STATUS_SUCCESS);

    EXPECT_EQ(key.QueryValueSize(Counted(u"Five")), 5u);
    EXPECT_EQ(key.QueryValueSize(Counted(u"Number")), 4u);
    // A missing value reports size 0 rather than an error.
    EXPECT_EQ(key.QueryValueSize(Counted(u"Missing")), 0u);

    uint8_t small[3];
    Nt::ULONG type = 0, size = sizeof small;
    // Too small a buffer gives BUFFER_OVERFLOW but still reports the needed size, 5.
    EXPECT_EQ(key.QueryValue(Counted(u"Five"), &type, small, &size), Nt::STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 5u);
    Nt::ULONG number = 0;
    size = sizeof number;
    EXPECT_EQ(key.QueryValue(Counted(u"Number"), &type, &number, &size), Nt::STATUS_SUCCESS);
    EXPECT_EQ(type, Nt::REG_DWORD);
    EXPECT_EQ(number, 7u);

    void* buffer = nullptr;
    size = 0;
    ASSERT_EQ(key.QueryValueAlloc(Counted(u"Five"), &buffer, &size, Nt::PagedPool), Nt::STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size),
              std::vector<uint8_t>(five, five + 5));
    // Exactly one paged block under the driver's tag is held until FreePool, so the caller owns
    // the buffer.
    EXPECT_EQ(Nt::Host::PoolUsage(kDriverPoolTag, Nt::PagedPool).blocks, 1u);
    FreePool(buffer);

    buffer = nullptr;
    size = 0;
    // The string query refuses a REG_BINARY value and leaves `buffer` null.
    EXPECT_EQ(key.QueryStringAlloc(Counted(u"Five"), &buffer, &size, Nt::PagedPool), Nt::STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(buffer, nullptr);
    size = 0;
    EXPECT_EQ(key.QueryValueAlloc(Counted(u"Missing"), &buffer, &size, Nt::PagedPool),
              Nt::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(buffer, nullptr);
    ASSERT_EQ(key.SetValue(Counted(u"Empty"), Nt::REG_BINARY, nullptr, 0), Nt::STATUS_SUCCESS);
    size = 0;
    // A zero-length value cannot be given as an allocated buffer, so the query fails and `buffer`
    // stays null.
    EXPECT_EQ(key.QueryValueAlloc(Counted(u"Empty"), &buffer, &size, Nt::PagedPool),
              Nt::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(RegistryStoreTest, BlobsRoundTripScrambled)
{
    CQvtRegistryStore store(Counted(kParameters));
    ASSERT_TRUE(store.IsntError());
    ASSERT_TRUE(store.IsOpened());
    // The literal converts to std::string at its first zero byte, and the checks below compare
    // against that converted string.
    const std::string configuration = "\x0C\x00\x01\x00units";
    ASSERT_TRUE(store.SaveBlob(u"Configuration", configuration.data(), static_cast<uint32_t>(configuration.size()))
                    .IsntError());

    CArray<uint8_t, 1> payload;
    uint32_t length = 0;
    ASSERT_TRUE(store.LoadBlob(u"Configuration", payload, length).IsntError());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.Data()), length), configuration);

    // What the registry holds is the scrambled record, as REG_BINARY.
    CQvtRegKey key;
    ASSERT_EQ(key.Open(Counted(kParameters), kNoRelativeName, false, 0, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE),
              Nt::STATUS_SUCCESS);
    // Room for the scrambled record of this short payload; the driver's type and size are checked
    // below.
    std::vector<uint8_t> record(64);
    Nt::ULONG type = 0, size = static_cast<Nt::ULONG>(record.size());
    ASSERT_EQ(key.QueryValue(Counted(u"Configuration"), &type, record.data(), &size), Nt::STATUS_SUCCESS);
    EXPECT_EQ(type, Nt::REG_BINARY);
    EXPECT_EQ(size, ScrambledBlobSize(configuration.size()));
    // Stored word 1 XOR stored word 0 (the seed) is the plain length; only the low bytes are
    // compared, which is enough for a length under 256.
    EXPECT_EQ(record[4] ^ record[0], configuration.size());  // word 1 unchained: the length
}

TEST_F(RegistryStoreTest, MissingOrDamagedValuesAndMissingKeys)
{
    CQvtRegistryStore store(Counted(kParameters));
    ASSERT_TRUE(store.IsntError());
    CArray<uint8_t, 1> payload;
    uint32_t length = 0;
    // An absent value is a registry operation error carrying the kernel status.
    EXPECT_EQ(store.LoadBlob(u"ImageInfo", payload, length),
              CErrorState(eQvtError_RegistryOperation, Status(Nt::STATUS_OBJECT_NAME_NOT_FOUND)));

    CQvtRegKey key;
    ASSERT_EQ(key.Open(Counted(kParameters), kNoRelativeName, false, 0, Nt::KEY_SET_VALUE, Nt::OBJ_CASE_INSENSITIVE),
              Nt::STATUS_SUCCESS);
    // Sixteen bytes that do not form a valid record load as a value error, not an operation error.
    const uint8_t damaged[16] = {1, 2, 3};
    ASSERT_EQ(key.SetValue(Counted(u"ImageInfo"), Nt::REG_BINARY, damaged, sizeof damaged), Nt::STATUS_SUCCESS);
    EXPECT_EQ(store.LoadBlob(u"ImageInfo", payload, length), CErrorState(eQvtError_RegistryValue));

    // The store does not create missing parents, so construction fails and leaves the store
    // unopened.
    CQvtRegistryStore orphan(Counted(u"\\Registry\\Machine\\Nowhere\\Parameters"));
    EXPECT_EQ(orphan.ErrorState(), CErrorState(eQvtError_RegistryOperation, Status(Nt::STATUS_OBJECT_NAME_NOT_FOUND)));
    EXPECT_FALSE(orphan.IsOpened());

    // A SetValueKey failure injected here reaches the caller of SaveBlob with the kernel's status
    // intact.
    Nt::Host::FailNthCall(Nt::Host::ECall::SetValueKey, 1, Nt::STATUS_REGISTRY_IO_FAILED);
    EXPECT_EQ(store.SaveBlob(u"Configuration", "x", 1),
              CErrorState(eQvtError_RegistryOperation, Status(Nt::STATUS_REGISTRY_IO_FAILED)));
}

TEST_F(RegistryStoreTest, StoreDeletesItsKeyWhenItHasNoSubKeys)
{
    {
        // The store creates its final key when it is missing, here a new subkey of Parameters.
        CQvtRegistryStore unit(Counted(kParameters + u"\\Device_00_01_00"));
        ASSERT_TRUE(unit.IsntError());
        EXPECT_TRUE(unit.SaveBlob(u"ImageInfo", "mount info", 10).IsntError());
        EXPECT_TRUE(unit.DeleteKey().IsntError());
    }
    CQvtRegKey key;
    EXPECT_EQ(key.Open(Counted(kParameters), u"Device_00_01_00", false, 0, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE),
              Nt::STATUS_OBJECT_NAME_NOT_FOUND);
    CQvtRegistryStore parameters(Counted(kParameters));
    ASSERT_TRUE(parameters.IsntError());
    // While `child` exists, Parameters has a subkey, so deleting Parameters is refused.
    CQvtRegistryStore child(Counted(kParameters + u"\\Device_00_02_00"));
    EXPECT_EQ(parameters.DeleteKey(), CErrorState(eQvtError_RegistryOperation, Status(Nt::STATUS_CANNOT_DELETE)));
}

TEST_F(RegistryStoreTest, ReadRegistryStringGivesCodePage936Text)
{
    CQvtRegKey key;
    ASSERT_EQ(key.Open(Counted(kParameters), kNoRelativeName, false, 0, Nt::KEY_SET_VALUE, Nt::OBJ_CASE_INSENSITIVE),
              Nt::STATUS_SUCCESS);
    const std::u16string path = u"D:\\镜像\\数据.qvt";
    // The size is in bytes and includes the terminating null.
    ASSERT_EQ(key.SetValue(Counted(u"ImagePath"), Nt::REG_SZ, path.c_str(), static_cast<Nt::ULONG>(path.size() + 1) * 2),
              Nt::STATUS_SUCCESS);
    const std::u16string thai = u"\u0E01";
    // Four bytes are one UTF-16 character and its null; the character has no code page 936
    // mapping.
    ASSERT_EQ(key.SetValue(Counted(u"Thai"), Nt::REG_SZ, thai.c_str(), 4), Nt::STATUS_SUCCESS);
    ASSERT_EQ(key.SetDword(Counted(u"Number"), 1), Nt::STATUS_SUCCESS);

    CString text;
    ASSERT_TRUE(ReadRegistryString(kParametersAnsi, "ImagePath", text).IsntError());
    // The driver converts REG_SZ text to code page 936, so the test's own conversion gives the
    // expected bytes.
    EXPECT_EQ(std::string(text.Text()), test::Cp936("D:\\镜像\\数据.qvt"));
    EXPECT_EQ(ReadRegistryString(kParametersAnsi, "Missing", text),
              CErrorState(eQvtError_RegistryOperation, Status(Nt::STATUS_OBJECT_NAME_NOT_FOUND)));
    // A REG_DWORD value is refused as a type mismatch instead of being converted.
    EXPECT_EQ(ReadRegistryString(kParametersAnsi, "Number", text),
              CErrorState(eQvtError_RegistryOperation, Status(Nt::STATUS_OBJECT_TYPE_MISMATCH)));
    EXPECT_EQ(ReadRegistryString("\\Registry\\Machine\\Nowhere", "ImagePath", text),
              CErrorState(eQvtError_RegistryOperation, Status(Nt::STATUS_OBJECT_NAME_NOT_FOUND)));
    // Failing to convert is reported as a string error, apart from registry errors.
    EXPECT_EQ(ReadRegistryString(kParametersAnsi, "Thai", text),
              CErrorState(eQvtError_StringOperation, Status(Nt::STATUS_UNMAPPABLE_CHARACTER)));
}

TEST_F(RegistryStoreTest, DeleteRegistryKey)
{
    const std::string unit = std::string(kParametersAnsi) + "\\Device_00_03_00";
    {
        // The store only creates the key; its scope ends before the delete by path.
        CQvtRegistryStore store(Counted(kParameters + u"\\Device_00_03_00"));
        ASSERT_TRUE(store.IsntError());
    }
    EXPECT_TRUE(DeleteRegistryKey(unit.c_str()).IsntError());
    // Deleting a second time finds no key and reports the kernel status.
    EXPECT_EQ(DeleteRegistryKey(unit.c_str()),
              CErrorState(eQvtError_RegistryOperation, Status(Nt::STATUS_OBJECT_NAME_NOT_FOUND)));
}

} // namespace
} // namespace Qvt
