// Qvt::SharedMemory: creating, opening and closing a named block, the
// security it is created with by Windows version, and every failure code.
#include "Shared/Common/QvtWin32/SharedMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/MemoryApi.h"
#include "Platform/Win32/tests/NamedObjectTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using Win32::test::CScopedWindowsVersion;

constexpr char kName[] = "Global\\__Block__";

// Built on the named-object fixture so the tests can inspect the files behind named objects
// through ObjectsFolder, ObjectFiles and FileMode.
class SharedMemoryTest : public Win32::test::NamedObjectTest {};

// A fresh block reads as all zeros. A second object that opens it by name sees bytes written
// through the first. Create on a name already taken fails without attaching. Close detaches but
// keeps the name.
TEST_F(SharedMemoryTest, CreateThenOpenShareOneZeroedBlock)
{
    SharedMemory created;
    EXPECT_FALSE(created.IsMemAttached());
    EXPECT_STREQ(created.Name(), "");
    ASSERT_EQ(created.Create(kName, 4096), CErrorState());
    EXPECT_TRUE(created.IsMemAttached());
    EXPECT_STREQ(created.Name(), kName);
    auto* bytes = static_cast<uint8_t*>(created.GetMemory());
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(bytes[i], 0u);
    // Writes the last four bytes, offsets 4092 to 4095 of the 4096, so the Open check reaches the
    // very end of the block.
    std::memcpy(bytes + 4092, "tail", 4);

    SharedMemory opened;
    ASSERT_EQ(opened.Open(kName), CErrorState());
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(opened.GetMemory()) + 4092, "tail", 4), 0);
    // Different addresses show that Open maps a view of its own rather than handing back the
    // creator's pointer.
    EXPECT_NE(opened.GetMemory(), created.GetMemory()) << "a view of its own";

    // Create never attaches to a block that exists.
    SharedMemory second;
    // The result pairs the module's SharedCreate code with the system error, and a failed Create
    // leaves the name empty.
    EXPECT_EQ(second.Create(kName, 4096), CErrorState(eQvtError_SharedCreate, ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(second.IsMemAttached());
    EXPECT_STREQ(second.Name(), "");

    EXPECT_EQ(created.Close(), CErrorState());
    EXPECT_FALSE(created.IsMemAttached());
    // Unlike a failed Create, which leaves the name empty, a closed object still reports the name
    // it had.
    EXPECT_STREQ(created.Name(), kName) << "the name stays";
}

TEST_F(SharedMemoryTest, OpeningAMissingBlockFails)
{
    SharedMemory memory;
    // With no block of that name, Open reports SharedOpen paired with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(memory.Open(kName), CErrorState(eQvtError_SharedOpen, ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(memory.IsMemAttached());
}

// On the NT family the block is open to every user; Windows 9x passes no
// security, so the block is its creator's alone.
TEST_F(SharedMemoryTest, TheSecurityFollowsTheWindowsFamily)
{
    // Each case gives the version to report, the name passed to Create, the backing file expected
    // and its mode: 0666 lets every user read and write, 0600 only the owner.
    const struct {
        const char* version;
        const char* name;
        std::string file;
        mode_t mode;
    } cases[] = {
        {"NT 5.1.2600 Service Pack 3", kName, "/global/__Block__", 0666},
        {"NT 4.0.1381 Service Pack 6a", "__Block__", "/global/__Block__", 0666},
        {"9x 4.10.1998", "__Block__", "/global/__Block__", 0600},
        {"9x 4.0.950", "__Block__", "/global/__Block__", 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Every case creates the same file again, so Create only succeeds if the previous
        // iteration's block went away with its object.
        CScopedWindowsVersion version(c.version);
        SharedMemory memory;
        ASSERT_EQ(memory.Create(c.name, 4096), CErrorState());
        EXPECT_EQ(Win32::test::FileMode(Win32::test::ObjectsFolder() + c.file), c.mode);
    }
}

// Each step that can fail, with the code it gives; nothing stays attached or
// open after a failure.
TEST_F(SharedMemoryTest, EveryFailureHasItsCode)
{
    // The expected result's system error doubles as the error injected into the failing call, so
    // each case also checks that the code passes through unchanged.
    const struct {
        EWin32Call call;
        bool create;
        CErrorState expected;
    } cases[] = {
        {EWin32Call::AllocateAndInitializeSid, true, {eQvtError_SharedCreate, ERROR_NOT_ENOUGH_MEMORY}},
        {EWin32Call::SetEntriesInAclA, true, {eQvtError_SharedCreate, ERROR_NOT_ENOUGH_MEMORY}},
        {EWin32Call::LocalAlloc, true, {eQvtError_SharedCreate, ERROR_NOT_ENOUGH_MEMORY}},
        {EWin32Call::InitializeSecurityDescriptor, true, {eQvtError_SharedCreate, ERROR_UNKNOWN_REVISION}},
        {EWin32Call::SetSecurityDescriptorDacl, true, {eQvtError_SharedCreate, ERROR_INVALID_PARAMETER}},
        {EWin32Call::CreateFileMappingA, true, {eQvtError_SharedCreate, ERROR_DISK_FULL}},
        {EWin32Call::MapViewOfFile, true, {eQvtError_SharedMap, ERROR_NOT_ENOUGH_MEMORY}},
        {EWin32Call::OpenFileMappingA, false, {eQvtError_SharedOpen, ERROR_ACCESS_DENIED}},
        {EWin32Call::MapViewOfFile, false, {eQvtError_SharedOpen, ERROR_NOT_ENOUGH_MEMORY}},
    };
    // A block that really exists lets Open failures come only from the injected call, not from a
    // missing name.
    SharedMemory existing;
    ASSERT_EQ(existing.Create("Global\\Existing", 4096), CErrorState());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        FailNextCallForTesting(c.call, c.expected.SystemError());
        SharedMemory memory;
        // MapViewOfFile appears twice in the cases: under Create its failure gives SharedMap,
        // under Open it gives SharedOpen.
        EXPECT_EQ(c.create ? memory.Create(kName, 4096) : memory.Open("Global\\Existing"), c.expected);
        FailNextCallForTesting(c.call, 0);
        EXPECT_FALSE(memory.IsMemAttached());
        // Exactly one backing file, the existing block's, shows that a failed Create left no file
        // behind and a failed Open removed nothing.
        EXPECT_EQ(Win32::test::ObjectFiles(), std::vector<std::string>{"global/Existing"});
    }
}

// An unmap failure alone gives SharedUnmap and a handle-close failure gives CloseHandle. When both
// fail, CloseHandle is reported, and in every case the object ends detached.
TEST_F(SharedMemoryTest, CloseFailuresAndTheCloseFailureWins)
{
    const struct {
        bool unmapFails, closeFails;
        CErrorState expected;
    } cases[] = {
        {true, false, {eQvtError_SharedUnmap, ERROR_INVALID_ADDRESS}},
        {false, true, {eQvtError_CloseHandle, ERROR_INVALID_HANDLE}},
        {true, true, {eQvtError_CloseHandle, ERROR_INVALID_HANDLE}},
    };
    for (const auto& c : cases) {
        SharedMemory memory;
        ASSERT_EQ(memory.Create(kName, 4096), CErrorState());
        if (c.unmapFails)
            FailNextCallForTesting(EWin32Call::UnmapViewOfFile, ERROR_INVALID_ADDRESS);
        if (c.closeFails)
            FailNextCallForTesting(EWin32Call::CloseHandle, ERROR_INVALID_HANDLE);
        EXPECT_EQ(memory.Close(), c.expected);
        EXPECT_FALSE(memory.IsMemAttached());
    }
}

TEST_F(SharedMemoryTest, ProgrammingErrorsAreAssertions)
{
    // Makes a failed QVT assertion throw AssertionFailure carrying the failed expression's text,
    // which the lambda below returns.
    Qvt::test::ScopedThrowingAsserts throwing;
    SharedMemory memory;
    // Yields the text of the assertion that fired, or "no assertion" when the call returns
    // normally.
    const auto expression = [](auto call) {
        try {
            call();
        } catch (const Qvt::test::AssertionFailure& failure) {
            return failure.expression;
        }
        return std::string("no assertion");
    };
    // While unattached, a null name is rejected by both Open and Create, and GetMemory and Close
    // require an attached block.
    EXPECT_EQ(expression([&] { (void)memory.Open(nullptr); }), "memName");
    EXPECT_EQ(expression([&] { (void)memory.Create(nullptr, 4096); }), "memName");
    EXPECT_EQ(expression([&] { memory.GetMemory(); }), "IsMemAttached()");
    EXPECT_EQ(expression([&] { (void)memory.Close(); }), "IsMemAttached()");
    ASSERT_EQ(memory.Create(kName, 4096), CErrorState());
    // Once attached, both Open and Create refuse until Close, so an object is never mapped twice.
    EXPECT_EQ(expression([&] { (void)memory.Open(kName); }), "!IsMemAttached()");
    EXPECT_EQ(expression([&] { (void)memory.Create(kName, 4096); }), "!IsMemAttached()");
}

} // namespace
} // namespace Qvt
