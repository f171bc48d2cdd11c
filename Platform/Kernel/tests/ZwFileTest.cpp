// The Zw file calls over real files in the test's state root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ZwFile.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"
#include "Platform/Text/DriveMap.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"

namespace Nt {
namespace {

using test::HostPath;
using test::OpenFile;

// Read plus write access, so these opens can both transfer data and collide with a reader that
// shares only reading.
constexpr ACCESS_MASK kReadWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;

// Sets up a file through the host file system, not through the Zw calls, so each case starts from
// a known state; an existing file is truncated first.
void WriteHostFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole host file back; a missing file gives an empty string, which the disposition
// table relies on when a failed open must leave no file behind.
std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The buffer is sized to the request, then cut to the byte count in the status block. For example,
// offset 900 with length 512 on a 1000-byte file leaves 100 bytes in `data`.
NTSTATUS Read(HANDLE handle, LONGLONG offset, ULONG length, std::string& data)
{
    data.assign(length, '\0');
    IO_STATUS_BLOCK ioStatus;
    LARGE_INTEGER position;
    position.QuadPart = offset;
    const NTSTATUS status =
        ZwReadFile(handle, nullptr, nullptr, nullptr, &ioStatus, data.data(), length, &position, nullptr);
    // Every read checks that the status block carries the same status as the return value, on
    // failure as well as on success.
    EXPECT_EQ(ioStatus.Status, status);
    data.resize(ioStatus.Information);
    return status;
}

// `written`, when given, receives the byte count from the status block; the planted-fault test
// uses it to see a shortened transfer.
NTSTATUS Write(HANDLE handle, LONGLONG offset, const std::string& data, ULONG_PTR* written = nullptr)
{
    IO_STATUS_BLOCK ioStatus;
    LARGE_INTEGER position;
    position.QuadPart = offset;
    // ZwWriteFile's buffer parameter is not const, hence the cast on the caller's string.
    const NTSTATUS status = ZwWriteFile(handle, nullptr, nullptr, nullptr, &ioStatus, const_cast<char*>(data.data()),
                                        static_cast<ULONG>(data.size()), &position, nullptr);
    if (written != nullptr)
        *written = ioStatus.Information;
    return status;
}

// Opens an object name as given.
NTSTATUS OpenName(const std::u16string& text, HANDLE& handle)
{
    UNICODE_STRING name = test::Counted(text);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK ioStatus;
    // Read-only FILE_OPEN of a non-directory, so each case tests only name resolution: nothing is
    // created, and a missing name must fail.
    return ZwCreateFile(&handle, FILE_GENERIC_READ, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                        nullptr, 0);
}

// Each test may plant call faults or set a drive map; TearDown undoes both so nothing carries into
// the next test.
class ZwFileTest : public test::KernelTest {
protected:
    void TearDown() override
    {
        // Faults are cleared before the base teardown runs, so its own calls cannot meet a fault
        // left over from the test.
        Host::ClearCallFaults();
        Qvt::Text::ResetDriveMap();
        test::KernelTest::TearDown();
    }
};

TEST_F(ZwFileTest, ObjectNamesResolveThroughTheDriveMap)
{
    const std::string share = HostPath("share");
    ASSERT_EQ(::mkdir(share.c_str(), 0755), 0);
    WriteHostFile(share + "/file.bin", "on a share");
    WriteHostFile(HostPath("local.bin"), "on a drive");
    const Qvt::Text::SDriveMapping map[] = {{"Z:", "/"}, {"\\\\server\\data", share}};
    ASSERT_TRUE(Qvt::Text::SetDriveMap(map).IsntError());

    // Each case pairs an object name with the status expected and, on success, the content read
    // back. The cases cover drive and UNC names, case folding of server and share, an unmapped
    // server, a doubled-separator name, an unmapped drive letter, missing leaf versus missing
    // parent, a device path, a relative name and a lone UTF-16 surrogate.
    const struct {
        std::u16string name;
        NTSTATUS status;
        std::string content;
    } cases[] = {
        {test::ObjectName(HostPath("local.bin")), STATUS_SUCCESS, "on a drive"},
        {u"\\??\\UNC\\server\\data\\file.bin", STATUS_SUCCESS, "on a share"},
        {u"\\??\\UNC\\server\\DATA\\FILE.BIN", STATUS_SUCCESS, "on a share"},
        {u"\\??\\UNC\\other\\data\\file.bin", STATUS_BAD_NETWORK_PATH, ""},
        {u"\\??\\\\\\server", STATUS_OBJECT_NAME_INVALID, ""},
        {u"\\??\\Q:\\file.bin", STATUS_OBJECT_PATH_NOT_FOUND, ""},
        {test::ObjectName(HostPath("missing.bin")), STATUS_OBJECT_NAME_NOT_FOUND, ""},
        {test::ObjectName(HostPath("missing/file.bin")), STATUS_OBJECT_PATH_NOT_FOUND, ""},
        {u"\\Device\\Harddisk0\\file.bin", STATUS_OBJECT_PATH_NOT_FOUND, ""},
        {u"relative.bin", STATUS_OBJECT_PATH_SYNTAX_BAD, ""},
        {u"\\??\\Z:\\\xD800", STATUS_OBJECT_NAME_INVALID, ""},
    };
    for (const auto& c : cases) {
        // Each char16_t is narrowed to one char, so the trace reads correctly only for ASCII
        // names.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        HANDLE handle = nullptr;
        // ASSERT rather than EXPECT: after a wrong status the handle's state is unknown, so the
        // loop must not go on to read or close it.
        ASSERT_EQ(OpenName(c.name, handle), c.status);
        if (c.status != STATUS_SUCCESS) {
            // A failed open must leave the handle null, never a stale value.
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        std::string data;
        // 100 bytes exceeds every content string, so success here is a short read, trimmed to the
        // file's length.
        EXPECT_EQ(Read(handle, 0, 100, data), STATUS_SUCCESS);
        EXPECT_EQ(data, c.content);
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }
}

TEST_F(ZwFileTest, DispositionsCreateOpenAndOverwriteAsAsked)
{
    const std::string path = HostPath("d.bin");
    // Each case gives the disposition, whether the file exists first, the expected status, the
    // Information code on success, and the contents afterwards; "" also stands for no file, since
    // ReadHostFile answers empty then.
    const struct {
        ULONG disposition;
        bool exists;
        NTSTATUS status;
        ULONG_PTR information;
        std::string after;
    } cases[] = {
        {FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, ""},
        {FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, "old"},
        {FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, ""},
        {FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, "old"},
        {FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
        {FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, "old"},
        {FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, ""},
        {FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
        {FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
        {FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, ""},
        {FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        ::unlink(path.c_str());
        // The file is unlinked before every case, so "exists" depends only on this write.
        if (c.exists)
            WriteHostFile(path, "old");
        HANDLE handle = nullptr;
        IO_STATUS_BLOCK ioStatus;
        EXPECT_EQ(OpenFile(path, kReadWrite, FILE_SHARE_READ, c.disposition, handle,
                           FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, &ioStatus),
                  c.status);
        // The status block must carry the same status even when the open fails.
        EXPECT_EQ(ioStatus.Status, c.status);
        if (c.status == STATUS_SUCCESS) {
            // Information and close are checked only on success; a failed open returns no handle
            // to close.
            EXPECT_EQ(ioStatus.Information, c.information);
            EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
        }
        // "old" survives only where the file was opened or the create collided; OVERWRITE and
        // SUPERSEDE truncate, and FILE_OPEN or FILE_OVERWRITE on a missing name must not create
        // one.
        EXPECT_EQ(ReadHostFile(path), c.after);
    }
    HANDLE handle = nullptr;
    // HostPath("") names the test's root folder, so opening it as a file must be refused as a
    // directory.
    EXPECT_EQ(OpenFile(HostPath(""), FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, handle),
              STATUS_FILE_IS_A_DIRECTORY);
}

TEST_F(ZwFileTest, ReadsAtTheEndFailAndReadsAcrossItAreShort)
{
    const std::string path = HostPath("eof.bin");
    WriteHostFile(path, std::string(1000, 'x'));
    HANDLE handle = nullptr;
    ASSERT_EQ(OpenFile(path, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, handle), STATUS_SUCCESS);
    // At or past the end, a read fails with END_OF_FILE and moves nothing. A read across the end
    // is short: 900 + 512 moves 100. A zero-length read at the end still succeeds, so the end
    // check applies only when bytes are asked for.
    const struct {
        LONGLONG offset;
        ULONG length;
        NTSTATUS status;
        size_t moved;
    } cases[] = {
        {0, 512, STATUS_SUCCESS, 512},      {900, 512, STATUS_SUCCESS, 100}, {1000, 512, STATUS_END_OF_FILE, 0},
        {4096, 512, STATUS_END_OF_FILE, 0}, {1000, 0, STATUS_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string data;
        EXPECT_EQ(Read(handle, c.offset, c.length, data), c.status);
        EXPECT_EQ(data.size(), c.moved);
    }
    // The size query shows the reads left the length at 1000 and that the object is a file.
    FILE_STANDARD_INFORMATION information;
    IO_STATUS_BLOCK ioStatus;
    EXPECT_EQ(ZwQueryInformationFile(handle, &ioStatus, &information, sizeof information, FileStandardInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(information.EndOfFile.QuadPart, 1000);
    EXPECT_FALSE(information.Directory);
    // The handle was opened with read access only, so a write must be refused.
    EXPECT_EQ(Write(handle, 0, "no"), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

TEST_F(ZwFileTest, UnbufferedTransfersNeedWholeSectors)
{
    const std::string path = HostPath("raw.bin");
    WriteHostFile(path, std::string(2048, 'r'));
    HANDLE handle = nullptr;
    // FILE_NO_INTERMEDIATE_BUFFERING: the cases show that offsets and lengths in 512-byte
    // multiples pass, while offset 100, length 100 or write offset 1000 are refused.
    ASSERT_EQ(OpenFile(path, kReadWrite, FILE_SHARE_READ, FILE_OPEN, handle,
                       FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING),
              STATUS_SUCCESS);
    std::string data;
    EXPECT_EQ(Read(handle, 512, 1024, data), STATUS_SUCCESS);
    EXPECT_EQ(Read(handle, 100, 512, data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Read(handle, 512, 100, data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Write(handle, 1024, std::string(512, 'w')), STATUS_SUCCESS);
    EXPECT_EQ(Write(handle, 1000, std::string(512, 'w')), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    // Only the write at 1024 landed (bytes 1024 to 1535 are 'w'); the refused write at 1000
    // changed nothing.
    EXPECT_EQ(ReadHostFile(path), std::string(1024, 'r') + std::string(512, 'w') + std::string(512, 'r'));
}

TEST_F(ZwFileTest, ShareAccessIsWindowsAcrossBothLayers)
{
    const std::string path = HostPath("shared.bin");
    WriteHostFile(path, "s");
    HANDLE reader = nullptr, second = nullptr;
    ASSERT_EQ(OpenFile(path, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, reader), STATUS_SUCCESS);
    // Two read handles that both share reading coexist.
    EXPECT_EQ(OpenFile(path, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, second), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(second), STATUS_SUCCESS);
    // Asking for write while the first reader shares only reading is a sharing violation.
    EXPECT_EQ(OpenFile(path, kReadWrite, FILE_SHARE_READ, FILE_OPEN, second), STATUS_SHARING_VIOLATION);
    EXPECT_EQ(ZwClose(reader), STATUS_SUCCESS);

    // An exclusive user-mode open keeps the kernel out, and the other way round.
    using namespace Qvt::Win32;
    // Prefixes Z: and turns every slash into a backslash, so the Win32 call names the same host
    // file.
    std::string windowsPath = "Z:" + path;
    for (char& c : windowsPath)
        c = c == '/' ? '\\' : c;
    // Share mode 0: this user-mode handle admits no other open.
    HANDLE user = CreateFileA(windowsPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(user, INVALID_HANDLE_VALUE);
    // The kernel open is refused even though it offers read and write sharing itself, because the
    // user-mode handle shares nothing.
    EXPECT_EQ(OpenFile(path, FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, second),
              STATUS_SHARING_VIOLATION);
    CloseHandle(user);
    ASSERT_EQ(OpenFile(path, kReadWrite, 0, FILE_OPEN, reader), STATUS_SUCCESS);
    // The reverse case: a kernel handle with share mode 0 keeps a user-mode open out.
    EXPECT_EQ(CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(ZwClose(reader), STATUS_SUCCESS);
}

TEST_F(ZwFileTest, PlantedFaultsFailOpensByNameAndShortenWrites)
{
    const std::string path = HostPath("fault.bin");
    WriteHostFile(path, "");
    // The predicate sees the name with backslashes and fails every matching CreateFile call, not
    // just the first.
    Host::FailCallsWhere(
        Host::ECall::CreateFile, [](std::string_view name) { return name.ends_with("\\denied.bin"); },
        STATUS_ACCESS_DENIED);
    HANDLE handle = nullptr;
    EXPECT_EQ(OpenFile(HostPath("denied.bin"), kReadWrite, 0, FILE_OPEN_IF, handle), STATUS_ACCESS_DENIED);
    // The second open fails the same way, and FILE_OPEN_IF must not have created the file on the
    // first try.
    EXPECT_EQ(OpenFile(HostPath("denied.bin"), kReadWrite, 0, FILE_OPEN_IF, handle), STATUS_ACCESS_DENIED);
    // Names the predicate does not match are unaffected.
    ASSERT_EQ(OpenFile(path, kReadWrite, 0, FILE_OPEN, handle), STATUS_SUCCESS);

    // As the checks show, the first WriteFile after this is cut to 3 bytes yet still returns
    // success. The caller must therefore write the rest itself at offset 3.
    Host::ShortenNthTransfer(Host::ECall::WriteFile, 1, 3);
    ULONG_PTR written = 0;
    EXPECT_EQ(Write(handle, 0, "abcdef", &written), STATUS_SUCCESS);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(Write(handle, 3, "def", &written), STATUS_SUCCESS);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    // "abcdef" shows the retry at offset 3 neither overlapped nor left a gap.
    EXPECT_EQ(ReadHostFile(path), "abcdef");
}

TEST_F(ZwFileTest, OpensUseTheCallingThreadsFileSystemIdentity)
{
    // Changing the file-system uid needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another identity";
    // The root folder 0711 lets other users pass through it; secret.bin 0600 is readable only by
    // its owner, while open.bin 0644 is readable by all.
    ASSERT_EQ(::chmod(HostPath("").c_str(), 0711), 0);
    const std::string secret = HostPath("secret.bin"), open = HostPath("open.bin");
    WriteHostFile(secret, "s");
    WriteHostFile(open, "o");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);

    // STATUS_PENDING marks "not set", so a thread that never ran fails both checks.
    NTSTATUS asNobody = STATUS_PENDING, openAsNobody = STATUS_PENDING;
    // setfsuid acts on the calling thread only, so uid 65534 applies to this thread's opens and is
    // reset to 0 before the thread ends.
    std::thread([&] {
        // Per-thread, as impersonation sets it.
        ::syscall(SYS_setfsuid, 65534);
        HANDLE handle = nullptr;
        asNobody = OpenFile(secret, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, handle);
        openAsNobody = OpenFile(open, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, handle);
        // The handle is closed only when the open succeeded.
        if (NT_SUCCESS(openAsNobody))
            ZwClose(handle);
        ::syscall(SYS_setfsuid, 0);
    }).join();
    EXPECT_EQ(asNobody, STATUS_ACCESS_DENIED);
    EXPECT_EQ(openAsNobody, STATUS_SUCCESS);
    HANDLE handle = nullptr;
    // The main thread kept uid 0, so it can still open the secret file.
    ASSERT_EQ(OpenFile(secret, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, handle), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

} // namespace
} // namespace Nt
