// Named file mappings backed by the page file: creating, opening, views,
// their limits, and the layout of the object file as Python reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/MemoryApi.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/tests/NamedObjectTestSupport.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::CScopedHandle;

HANDLE CreateMapping(const char* name, DWORD size)
{
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}

// Unmaps its view at the end of the scope.
class CScopedView {
public:
    // A null view is accepted so that the result of a failed MapViewOfFile can be wrapped before
    // it is checked; the destructor then skips the unmap.
    explicit CScopedView(void* view) : mView(view) {}
    ~CScopedView()
    {
        if (mView != nullptr)
            UnmapViewOfFile(mView);
    }
    // Copying is deleted so each view is unmapped by exactly one owner.
    CScopedView(const CScopedView&) = delete;
    CScopedView& operator=(const CScopedView&) = delete;
    // Gives the view as bytes for indexing; it is null when the mapping call failed, which is what
    // the ASSERT_NE checks rely on.
    uint8_t* Bytes() const { return static_cast<uint8_t*>(mView); }

private:
    void* mView;
};

class FileMapping : public test::NamedObjectTest {};

TEST_F(FileMapping, ANewMappingIsZeroAndSharedByEveryHandleAndView)
{
    CScopedHandle created(CreateMapping("Global\\Block", 8192));
    ASSERT_NE(created.Get(), nullptr);
    // A create that makes a new object leaves the last error at ERROR_SUCCESS; a create of an
    // existing name reports ERROR_ALREADY_EXISTS instead, as checked at the third create below.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A length of 0 maps from the offset to the end of the object, here all 8192 bytes.
    CScopedView first(MapViewOfFile(created.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(first.Bytes(), nullptr);
    for (size_t i = 0; i < 8192; ++i)
        ASSERT_EQ(first.Bytes()[i], 0u) << i;

    CScopedHandle opened(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\Block"));
    ASSERT_NE(opened.Get(), nullptr);
    // A 4096-byte view through a second handle; bytes written through it at offset 100 must show
    // through the first view, so both views reach the same memory.
    CScopedView second(MapViewOfFile(opened.Get(), FILE_MAP_WRITE, 0, 0, 4096));
    std::memcpy(second.Bytes() + 100, "shared", 6);
    EXPECT_EQ(std::memcmp(first.Bytes() + 100, "shared", 6), 0);
    // The last byte is set so that the view through the third handle can prove the object kept its
    // 8192 bytes even though only 64 were asked for.
    first.Bytes()[8191] = 0x5A;

    CScopedHandle again(CreateMapping("Global\\Block", 64));
    ASSERT_NE(again.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CScopedView whole(MapViewOfFile(again.Get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(whole.Bytes(), nullptr) << "the size asked for the second time is ignored";
    EXPECT_EQ(whole.Bytes()[8191], 0x5A);
}

TEST_F(FileMapping, AViewKeepsTheMappingAfterItsHandleCloses)
{
    HANDLE mapping = CreateMapping("Global\\Kept", 4096);
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    static_cast<char*>(view)[0] = 'k';
    // The view is still mapped when the only handle closes, so the object and its name must
    // survive for the open below to find them.
    ASSERT_TRUE(CloseHandle(mapping));

    CScopedHandle reopened(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\Kept"));
    ASSERT_NE(reopened.Get(), nullptr);
    CScopedView read(MapViewOfFile(reopened.Get(), FILE_MAP_READ, 0, 0, 0));
    EXPECT_EQ(read.Bytes()[0], 'k');
    ASSERT_TRUE(UnmapViewOfFile(view));
    // The first unmap released the address, so a second unmap of the same pointer fails.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST_F(FileMapping, OpeningAMissingNameIsFileNotFound)
{
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A name without the Global prefix is missing too and gets the same error.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileMapping, RefusedArguments)
{
    // An unnamed mutex serves as a handle that is not a file and not a mapping.
    CScopedHandle file(CreateMutexA(nullptr, FALSE, nullptr));
    // Each row is one refused CreateFileMappingA call and the error it must leave: a zero size, no
    // name, read-only protection, and a handle other than INVALID_HANDLE_VALUE.
    const struct {
        HANDLE file;
        DWORD protect, sizeHigh, sizeLow;
        const char* name;
        DWORD error;
    } creations[] = {
        {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0, "Global\\Zero", ERROR_INVALID_PARAMETER},
        {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, nullptr, ERROR_NOT_SUPPORTED},
        {INVALID_HANDLE_VALUE, PAGE_READONLY, 0, 4096, "Global\\ReadOnly", ERROR_NOT_SUPPORTED},
        {file.Get(), PAGE_READWRITE, 0, 4096, "Global\\OnAFile", ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : creations) {
        EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, c.sizeHigh, c.sizeLow, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }

    // Three 64 KiB units. The rows below use a misaligned offset of 4096, an offset equal to the
    // size, and a view one byte past the end (65536 + 2*65536 + 1). They also use copy access, no
    // access at all, write access through a read-only handle, and a mutex in place of a mapping.
    CScopedHandle mapping(CreateMapping("Global\\Views", 3 * 65536));
    CScopedHandle readOnly(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\Views"));
    const struct {
        HANDLE mapping;
        DWORD access, offset;
        SIZE_T bytes;
        DWORD error;
    } views[] = {
        {mapping.Get(), FILE_MAP_ALL_ACCESS, 4096, 0, ERROR_MAPPED_ALIGNMENT},
        {mapping.Get(), FILE_MAP_ALL_ACCESS, 3 * 65536, 0, ERROR_ACCESS_DENIED},
        {mapping.Get(), FILE_MAP_ALL_ACCESS, 65536, 2 * 65536 + 1, ERROR_ACCESS_DENIED},
        {mapping.Get(), FILE_MAP_COPY, 0, 0, ERROR_NOT_SUPPORTED},
        {mapping.Get(), 0, 0, 0, ERROR_INVALID_PARAMETER},
        {readOnly.Get(), FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
        {file.Get(), FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
    };
    for (const auto& v : views) {
        EXPECT_EQ(MapViewOfFile(v.mapping, v.access, 0, v.offset, v.bytes), nullptr);
        EXPECT_EQ(GetLastError(), v.error);
    }
    // The last unit, mapped from offset 2*65536 to the end with length 0, is exactly 65536 bytes,
    // so index 65535 is its final byte.
    CScopedView last(MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 2 * 65536, 0));
    ASSERT_NE(last.Bytes(), nullptr);
    last.Bytes()[65535] = 1;
    EXPECT_EQ(WaitForSingleObject(mapping.Get(), 0), WAIT_FAILED) << "a mapping cannot be waited on";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The object file as an outside reader sees it: the header names the object
// and its size, and the data starts one page in.
TEST_F(FileMapping, PythonReadsTheObjectFile)
{
    CScopedHandle mapping(CreateMapping("Global\\Seen", 4096));
    CScopedView view(MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // These bytes land at the start of the data, which the script expects one page into the object
    // file.
    std::memcpy(view.Bytes(), "\x01\x02\x03\x04", 4);
    // The header format '<8sIIQQI' takes 8+4+4+8+8+4 = 36 bytes, so the name starts at byte 36 and
    // runs for the length read from the header.
    const std::string script =
        "import mmap, struct, sys\n"
        "f = open(sys.argv[1], 'rb')\n"
        "m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)\n"
        "magic, version, kind, size, offset, length = struct.unpack_from('<8sIIQQI', m, 0)\n"
        "name = m[36:36 + length].decode()\n"
        "print(magic == b'QvtNObj\\x1a', version, kind, size, offset, name, len(m), m[offset:offset + 4].hex())\n";
    int exitCode = -1;
    // The object file is named after the mapping's name without its Global prefix.
    const std::string output = test::RunPython(script, test::GlobalFolder() + "/Seen", &exitCode);
    ASSERT_EQ(exitCode, 0) << output;
    // For a 4096-byte object the script must see version 1, kind 2, size 4096 and data offset
    // 4096. The file is 8192 bytes: one page of header plus one page of data.
    EXPECT_EQ(output, "True 1 2 4096 4096 Seen 8192 01020304\n");
}

TEST_F(FileMapping, InjectedFailures)
{
    const struct {
        EWin32Call call;
        bool create;
    } cases[] = {{EWin32Call::CreateFileMappingA, true}, {EWin32Call::OpenFileMappingA, false}};
    // The name already exists, so the create would otherwise succeed by returning the existing
    // object and the open would have something to open; only the injected error can make them
    // fail.
    CScopedHandle keep(CreateMapping("Global\\Injected", 4096));
    for (const auto& c : cases) {
        FailNextCallForTesting(c.call, ERROR_NOT_ENOUGH_MEMORY);
        HANDLE handle = c.create ? CreateMapping("Global\\Injected", 4096)
                                 : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\Injected");
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    FailNextCallForTesting(EWin32Call::MapViewOfFile, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(MapViewOfFile(keep.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
    // This mapping gets no injected failure, so it yields a real view for the unmap checks.
    void* view = MapViewOfFile(keep.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0);
    FailNextCallForTesting(EWin32Call::UnmapViewOfFile, ERROR_INVALID_ADDRESS);
    // The injected error is reported, yet the second unmap still fails, which shows the view was
    // released anyway.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_FALSE(UnmapViewOfFile(view)) << "unmapped all the same";
}

TEST_F(FileMapping, TheLocalHeap)
{
    // LPTR memory must arrive zero-filled; LocalFree returns null on success and also for a null
    // pointer.
    auto* zeroed = static_cast<uint8_t*>(LocalAlloc(LPTR, 40));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(zeroed[i], 0u);
    EXPECT_EQ(LocalFree(zeroed), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    // This flag value is refused with ERROR_INVALID_PARAMETER rather than allocated.
    EXPECT_EQ(LocalAlloc(0x0002, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    FailNextCallForTesting(EWin32Call::LocalAlloc, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

} // namespace
} // namespace Qvt::Win32
