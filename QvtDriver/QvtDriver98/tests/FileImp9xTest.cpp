// The Windows 9x build's files, judged by the calls that reached the file
// system's bottom: how open flags become a ring-0 open, the DOS fallback and
// its pieces, the retry after a reopen, 32-bit positions, and transfers that
// move fewer bytes than asked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Win9x/Ifs.h"
#include "Platform/Win9x/Win9xHost.h"
#include "QvtDriver/QvtDriver98/tests/Driver98TestSupport.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt::test {
namespace {

using W9x::Host::EFileInterface;
using W9x::Host::SFileCall;

// Function values the host records for calls that went through the DOS fallback. Tests compare
// them with SFileCall::function next to the ring-0 R0_* values.
constexpr uint32_t kDosOpen = 0x716C;
constexpr uint32_t kDosClose = 0x3E00;
constexpr uint32_t kDosRead = 0x3F00;
constexpr uint32_t kDosWrite = 0x4000;
constexpr uint32_t kDosSeekEnd = 0x4202;
// Thread flag set through SetCurrentThreadFlags. Only with it set does a ring-0 open that fails go
// on to DOS; a thread without it is the ANSI case.
constexpr uint32_t kOemCharacterSet = 0x00010000;

// Byte i is seed + 7i + i/512, truncated. Since 7*512 = 3584 is a multiple of 256, the first term
// alone would repeat every 512 bytes. The i>>9 term shifts each block: with seed 3, byte 0 is 3
// and byte 512 is 4, so a misplaced sector shows.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

// The functions of the calls, in order.
std::vector<uint32_t> Functions(const std::vector<SFileCall>& calls)
{
    // Only the function codes are kept, so a whole call sequence compares in a single EXPECT_EQ.
    std::vector<uint32_t> functions;
    for (const SFileCall& call : calls)
        functions.push_back(call.function);
    return functions;
}

// Each test starts from a host file data.bin of 0x12000 pattern bytes (seed 3). mPath is its
// Windows form, the one CFile::Open takes, and HostPath is used to check the bytes on the host.
class FileImp9xTest : public Driver98Test {
protected:
    void SetUp() override
    {
        Driver98Test::SetUp();
        mPath = WindowsPath("data.bin");
        // 0x12000 is large enough that the 0x10000-byte read from 0x1000 ends at 0x11000, inside
        // the file, so it moves in full.
        mContent = Pattern(0x12000, 3);
        WriteHostFile("data.bin", mContent);
    }

    static void WriteHostFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(HostPath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Returns what was recorded and clears the record, so the next check sees only calls made
    // after this point.
    static std::vector<SFileCall> TakeCalls()
    {
        std::vector<SFileCall> calls = W9x::Host::FileCalls();
        W9x::Host::ClearFileCalls();
        return calls;
    }

    std::string mPath;
    std::vector<uint8_t> mContent;
};

TEST_F(FileImp9xTest, OpenFlagsBecomeTheRing0OpensAccessSharingActionAndFlags)
{
    struct SRow {
        uint32_t flags;
        uint32_t access;
        uint32_t sharing;
        uint32_t action;
        uint32_t ringFlags;
    };
    // Each row maps CFile open flags to the ring-0 open's access bits, sharing bits, action and
    // ring flags. For example, flag 0x01 turns access from 2 to 0, and 0x08 turns action 0x01 into
    // 0x11.
    const SRow rows[] = {
        {0x00, 2, 0x20, 0x01, 0},    {0x01, 0, 0x20, 0x01, 0},    {0x02, 2, 0x10, 0x01, 0},
        {0x06, 2, 0x30, 0x01, 0},    {0x04, 2, 0x40, 0x01, 0},    {0x08, 2, 0x20, 0x11, 0},
        {0x18, 2, 0x20, 0x11, 0},    {0x10, 2, 0x20, 0x01, 0},    {0x21, 0, 0x20, 0x01, 0x81},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE("flags " + std::to_string(row.flags));
        // Cleared per row so that exactly this row's open is recorded, which the size-1 check
        // relies on.
        W9x::Host::ClearFileCalls();
        CFile file;
        ASSERT_EQ(file.Open(mPath.c_str(), row.flags), CErrorState());
        const std::vector<SFileCall> calls = TakeCalls();
        ASSERT_EQ(calls.size(), 1u);
        const SFileCall& open = calls[0];
        EXPECT_EQ(open.via, EFileInterface::Ring0);
        EXPECT_EQ(open.function, W9x::R0_OPENCREATFILE);
        EXPECT_EQ(open.mode & W9x::ACCESS_MODE_MASK, row.access);
        EXPECT_EQ(open.mode & W9x::SHARE_MODE_MASK, row.sharing);
        EXPECT_EQ(open.mode & ~0x77u, 0u);
        EXPECT_EQ(open.action, row.action);
        EXPECT_EQ(open.ringFlags, row.ringFlags);
        EXPECT_EQ(open.path, mPath);
    }
}

TEST_F(FileImp9xTest, CreateAlwaysHasNoEffectAndOpenAlwaysCreates)
{
    CFile file;
    const CErrorState missing = file.Open(WindowsPath("new.bin").c_str(), CFILE_CREATE_ALWAYS);
    // The code from the failed ring-0 open, 2, comes back inside eQvtError_DriverObject, and this
    // thread gets no second try.
    EXPECT_EQ(missing, CErrorState(eQvtError_DriverObject, 2)) << "no DOS for an ANSI thread";
    EXPECT_FALSE(file.IsOpened());

    ASSERT_EQ(file.Open(WindowsPath("new.bin").c_str(), CFILE_OPEN_ALWAYS), CErrorState());
    // The host sees the new file, so open-always really created it.
    EXPECT_EQ(access(HostPath("new.bin").c_str(), F_OK), 0);
    ASSERT_EQ(file.Close(), CErrorState());
    // An existing file opened with create-always keeps its bytes.
    ASSERT_EQ(file.Open(mPath.c_str(), CFILE_CREATE_ALWAYS | CFILE_READ_ONLY), CErrorState());
    uint64_t size = 0;
    EXPECT_EQ(file.GetSize(&size), CErrorState());
    EXPECT_EQ(size, mContent.size());
}

TEST_F(FileImp9xTest, AFileTheRing0ServiceCannotOpenGoesThroughDosForOemThreadsOnly)
{
    // The fault stays in place, so the OEM open further down also sees its ring-0 open fail and
    // goes on to DOS.
    W9x::Host::FailFileCall(W9x::R0_OPENCREATFILE, 0, 5);
    CFile file;
    EXPECT_EQ(file.Open(mPath.c_str(), 0), CErrorState(eQvtError_DriverObject, 5));
    for (const SFileCall& call : TakeCalls())
        EXPECT_EQ(call.via, EFileInterface::Ring0) << "an ANSI thread never reaches DOS";

    W9x::Host::SetCurrentThreadFlags(kOemCharacterSet);
    ASSERT_EQ(file.Open(mPath.c_str(), CFILE_SHARE_WRITE), CErrorState());
    std::vector<SFileCall> calls = TakeCalls();
    ASSERT_EQ(Functions(calls), (std::vector<uint32_t>{W9x::R0_OPENCREATFILE, kDosOpen}));
    // CFILE_SHARE_WRITE arrives at DOS as read-write access with deny-none sharing, plus the
    // no-critical-error flag.
    EXPECT_EQ(calls[1].mode, W9x::ACCESS_READWRITE | W9x::SHARE_DENYNONE | W9x::OPEN_FLAGS_NO_CRITERR);
    EXPECT_EQ(calls[1].action, W9x::ACTION_OPENEXISTING);
    EXPECT_EQ(calls[1].path, mPath);

    // 0x10000 bytes move in pieces of at most 0x7000, from where the seek
    // put the file pointer.
    std::vector<uint8_t> read(0x10000);
    uint32_t moved = 0;
    ASSERT_EQ(file.Read(read.data(), 0x1000, 0x10000, &moved), CErrorState());
    EXPECT_EQ(moved, 0x10000u);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), mContent.begin() + 0x1000));
    calls = TakeCalls();
    // 0x10000 = 0x7000 + 0x7000 + 0x2000, hence three reads.
    ASSERT_EQ(Functions(calls), (std::vector<uint32_t>{kDosRead, kDosRead, kDosRead}));
    EXPECT_EQ(calls[0].position, 0x1000u);
    EXPECT_EQ(calls[0].count, 0x7000u);
    EXPECT_EQ(calls[1].count, 0x7000u);
    EXPECT_EQ(calls[2].count, 0x2000u);
    // The third piece starts at 0x1000 + 2*0x7000 = 0xF000.
    EXPECT_EQ(calls[2].position, 0xF000u);

    const std::vector<uint8_t> written = Pattern(0x9000, 77);
    // 0x9000 bytes at 0x800 split into 0x7000 + 0x2000, hence two DOS writes.
    ASSERT_EQ(file.Write(written.data(), 0x800, 0x9000), CErrorState());
    EXPECT_EQ(Functions(TakeCalls()), (std::vector<uint32_t>{kDosWrite, kDosWrite}));
    uint64_t size = 0;
    ASSERT_EQ(file.GetSize(&size), CErrorState());
    // The write ends at 0x9800, inside the 0x12000-byte file, so the size stays the same.
    EXPECT_EQ(size, mContent.size());
    // A read across the end of the file stops at it.
    ASSERT_EQ(file.Read(read.data(), size - 0x100, 0x1000, &moved), CErrorState());
    // From size - 0x100 only 0x100 bytes remain, although 0x1000 were asked for.
    EXPECT_EQ(moved, 0x100u);
    ASSERT_EQ(file.Close(), CErrorState());
    std::vector<uint32_t> rest = Functions(TakeCalls());
    // GetSize on a DOS-opened file shows up as the seek-to-end call, the first since the last
    // take, and Close ends the list with the DOS close.
    EXPECT_EQ(rest.front(), kDosSeekEnd);
    EXPECT_EQ(rest.back(), kDosClose);

    // What the host file must now hold: the original pattern with the 0x9000 written bytes at
    // 0x800.
    std::vector<uint8_t> expected = mContent;
    std::copy(written.begin(), written.end(), expected.begin() + 0x800);
    std::ifstream in(HostPath("data.bin"), std::ios::binary);
    EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == expected);
}

TEST_F(FileImp9xTest, AFailedTransferIsTriedOnceMoreAfterAReopen)
{
    std::vector<uint8_t> read(512);
    uint32_t moved = 0;
    struct SCase {
        const char* name;
        bool write;
        bool reopenFails;
        std::vector<uint32_t> functions;
        CErrorState answer;
    };
    using W9x::R0_CLOSEFILE;
    using W9x::R0_OPENCREATFILE;
    using W9x::R0_READFILE;
    using W9x::R0_WRITEFILE;
    // When the reopen fails, a read gives up with its own error, 30. A write is still retried, and
    // its answer, 6, comes from that retry.
    const SCase cases[] = {
        {"read, reopened", false, false, {R0_READFILE, R0_CLOSEFILE, R0_OPENCREATFILE, R0_READFILE}, {}},
        {"read, not reopened", false, true, {R0_READFILE, R0_CLOSEFILE, R0_OPENCREATFILE},
         CErrorState(eQvtError_FileRead, 30)},
        {"write, reopened", true, false, {R0_WRITEFILE, R0_CLOSEFILE, R0_OPENCREATFILE, R0_WRITEFILE}, {}},
        // Tried again all the same, on a handle that no longer names a file.
        {"write, not reopened", true, true, {R0_WRITEFILE, R0_CLOSEFILE, R0_OPENCREATFILE, R0_WRITEFILE},
         CErrorState(eQvtError_FileWrite, 6)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFile file;
        ASSERT_EQ(file.Open(mPath.c_str(), 0), CErrorState());
        TakeCalls();
        // The injected codes 29 and 30 tell the write failure from the read failure. A count of 1
        // fails only the next such call, so the retry after a good reopen succeeds.
        W9x::Host::FailFileCall(c.write ? R0_WRITEFILE : R0_READFILE, 1, c.write ? 29 : 30);
        if (c.reopenFails)
            W9x::Host::FailFileCall(R0_OPENCREATFILE, 1, 32);
        const CErrorState answer = c.write ? file.Write(read.data(), 512, 512) : file.Read(read.data(), 512, 512, &moved);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(Functions(TakeCalls()), c.functions);
        // A failed reopen leaves the file closed.
        EXPECT_EQ(file.IsOpened(), !c.reopenFails);
        // Cleared so that no fault leaks into the next case.
        W9x::Host::ClearFileFaults();
    }
}

TEST_F(FileImp9xTest, PositionsAreThirtyTwoBitsAndShortTransfersSayHowManyBytesMoved)
{
    // A sparse file of 4 GiB and 4 KiB.
    const uint64_t fourGiB = uint64_t{1} << 32;
    const int fd = ::open(HostPath("big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate makes the file sparse, so no 4 GiB of disk are written.
    ASSERT_EQ(::ftruncate(fd, fourGiB + 4096), 0);
    ::close(fd);

    CFile big;
    ASSERT_EQ(big.Open(WindowsPath("big.bin").c_str(), 0), CErrorState());
    uint64_t size = 0;
    // The size, 2^32 + 4096, does not fit in 32 bits, so GetSize answers 87.
    EXPECT_EQ(big.GetSize(&size), CErrorState(eQvtError_FileOperation, 87));
    TakeCalls();
    std::vector<uint8_t> buffer(1024, 0xAA);
    uint32_t moved = 0;
    // fourGiB - 512 + 1024 ends 512 bytes past 2^32, so the range is refused before any call is
    // made.
    EXPECT_EQ(big.Read(buffer.data(), fourGiB - 512, 1024, &moved), CErrorState(eQvtError_FileRead, 87));
    // Even an empty read is refused when its start is already at 2^32.
    EXPECT_EQ(big.Read(buffer.data(), fourGiB, 0, &moved), CErrorState(eQvtError_FileRead, 87));
    EXPECT_EQ(big.Write(buffer.data(), fourGiB + 512, 512), CErrorState(eQvtError_FileWrite, 87));
    EXPECT_TRUE(TakeCalls().empty()) << "nothing reached the file system";
    // This range ends exactly at 2^32 and goes through.
    EXPECT_EQ(big.Read(buffer.data(), fourGiB - 512, 512, &moved), CErrorState());
    EXPECT_EQ(moved, 512u);
    // The sparse region reads as zeros.
    EXPECT_EQ(buffer[0], 0);
    ASSERT_EQ(big.Close(), CErrorState());

    // A read past the end answers what there was; CFile zero-fills the rest.
    CFile file;
    ASSERT_EQ(file.Open(mPath.c_str(), 0), CErrorState());
    buffer.assign(1024, 0xAA);
    ASSERT_EQ(file.Read(buffer.data(), mContent.size() - 100, 1024, &moved), CErrorState());
    EXPECT_EQ(moved, 100u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, mContent.end() - 100));
    EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](uint8_t b) { return b == 0; }));

    // A write that moves fewer bytes than asked lost data, however often tried.
    W9x::Host::ShortenFileCall(W9x::R0_WRITEFILE, 0, 100);
    EXPECT_EQ(file.Write(buffer.data(), 0, 1024), CErrorState(eQvtError_FileWrite, 112));
    ASSERT_EQ(file.Close(), CErrorState());

    W9x::Host::SetCurrentThreadFlags(kOemCharacterSet);
    // Also drops the ring-0 write shortening, so only the DOS write below is shortened.
    W9x::Host::ClearFileFaults();
    W9x::Host::FailFileCall(W9x::R0_OPENCREATFILE, 0, 5);
    W9x::Host::ShortenFileCall(kDosWrite, 0, 100);
    ASSERT_EQ(file.Open(mPath.c_str(), 0), CErrorState());
    // The DOS path turns a short write into the same 112.
    EXPECT_EQ(file.Write(buffer.data(), 0, 1024), CErrorState(eQvtError_FileWrite, 112));
}

TEST_F(FileImp9xTest, UnsupportedOperationsChangeNothingAndThereIsNoMutex)
{
    CFile file;
    ASSERT_EQ(file.Open(mPath.c_str(), 0), CErrorState());
    uint64_t index = 0;
    const CErrorState unavailable(eQvtError_FeatureUnavailable);
    EXPECT_EQ(file.GetFileIndex(&index), unavailable);
    EXPECT_EQ(file.SetCompression(true), unavailable);
    EXPECT_EQ(file.SetLength(0), unavailable);
    EXPECT_EQ(file.Delete(mPath.c_str()), unavailable);
    EXPECT_EQ(file.Flush(), CErrorState());
    // The host size is unchanged, so neither SetLength(0) nor Delete touched the file.
    EXPECT_EQ(std::filesystem::file_size(HostPath("data.bin")), mContent.size());

    CMutex mutex;
    // On this build a CMutex reports eQvtError_SyncObject from its error state.
    EXPECT_EQ(mutex.ErrorState(), CErrorState(eQvtError_SyncObject));
}

} // namespace
} // namespace Qvt::test
