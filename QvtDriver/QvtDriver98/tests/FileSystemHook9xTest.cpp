// The Windows 9x file-system hook: which calls reach the file system with
// the memory manager's option bit, what it does to opens, its buffer list;
// and the data-file stream over it, checked against the file's own bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Kernel/Pool.h"
#include "Platform/Win9x/Ios.h"
#include "Platform/Win9x/VxdHost.h"
#include "Platform/Win9x/Ifs.h"
#include "Platform/Win9x/Win9xHost.h"
#include "QvtDriver/QvtDriver98/DriverEntry9x.h"
#include "QvtDriver/QvtDriver98/DriverParts98.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext9x.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "QvtDriver/QvtDriver98/tests/Driver98TestSupport.h"
#include "Shared/Image/QvtFileInfo.h"

namespace Qvt::test {
namespace {

// The bit the hook ORs into ir_options of a read or write whose ir_data lies in a registered
// buffer.
constexpr uint16_t kMemoryManagerIo = CQvtFileSystemHookContext9x::kMemoryManagerIo;

class FileSystemHook9xTest : public Driver98Test {
protected:
    void SetUp() override
    {
        Driver98Test::SetUp();
        mContext = std::make_unique<CQvtFileSystemHookContext9x>();
        ASSERT_TRUE(mContext->InstallHook().IsntError());
    }
    void TearDown() override
    {
        // The context goes first, taking its hook off the chain, before the base fixture's
        // teardown runs.
        mContext.reset();
        Driver98Test::TearDown();
    }

    std::unique_ptr<CQvtFileSystemHookContext9x> mContext;
};

TEST_F(FileSystemHook9xTest, TransfersIntoARegisteredBufferCarryTheMemoryManagerBitAndNothingElseChanges)
{
    // Two spare bytes keep buffer + 65, the first address outside the registration, within the
    // array.
    uint8_t buffer[64 + 2] = {};
    ASSERT_TRUE(mContext->RegisterBuffer(buffer, 64).IsntError());
    struct SPlace {
        const char* name;
        void* data;
        bool inside;
    };
    const SPlace places[] = {
        {"inside", buffer + 10, true},
        {"first byte", buffer, true},
        {"inclusive end", buffer + 64, true},
        {"one past", buffer + 65, false},
        {"none", nullptr, false},
    };
    // Besides read, write and open, -1 and 5 check function codes the hook must leave alone.
    for (const int function : {W9x::IFSFN_READ, W9x::IFSFN_WRITE, W9x::IFSFN_OPEN, -1, 5}) {
        for (const SPlace& place : places) {
            SCOPED_TRACE(std::to_string(function) + " " + place.name);
            W9x::IOREQ request{};
            // Existing options must survive; the bit is only added on top.
            request.ir_options = 0x0012;
            request.ir_data = place.data;
            W9x::IOREQ received{};
            ASSERT_TRUE(W9x::Host::SendFileSystemCall(function, 3, request, received));
            // buffer + 64 still counts, so the registered range includes its end.
            const bool marked = place.inside && (function == W9x::IFSFN_READ || function == W9x::IFSFN_WRITE);
            EXPECT_EQ(received.ir_options, marked ? 0x0012 | kMemoryManagerIo : 0x0012);
            // Only the copy passed down changes; the caller's request keeps its options.
            EXPECT_EQ(request.ir_options, 0x0012);
        }
    }
    ASSERT_TRUE(mContext->UnregisterBuffer(buffer).IsntError());
}

TEST_F(FileSystemHook9xTest, ARingZeroCommitOpenForWritingOnlyBecomesReadWrite)
{
    constexpr uint8_t kDenyWrite = W9x::SHARE_DENYWRITE;
    for (const uint16_t option : {uint16_t{0x0100}, uint16_t{0x0800}}) {
        for (const uint32_t process : {W9x::kRing0ProcessId, uint32_t{7}}) {
            for (const uint8_t access : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
                SCOPED_TRACE(std::to_string(option) + " " + std::to_string(process) + " " + std::to_string(access));
                W9x::IOREQ request{};
                request.ir_options = option;
                request.ir_pid = process;
                request.ir_flags = access | kDenyWrite;
                request.ir_attr = 0x20;
                W9x::IOREQ received{};
                ASSERT_TRUE(W9x::Host::SendFileSystemCall(W9x::IFSFN_OPEN, 3, request, received));
                // One of the 12 combinations is rewritten: option 0x0800 from the ring-0 process
                // with access 1. So 1|DENYWRITE arrives as 2|DENYWRITE.
                const bool widened = option == 0x0800 && process == W9x::kRing0ProcessId && access == 1;
                EXPECT_EQ(received.ir_flags, (widened ? 2 : access) | kDenyWrite);
                // Option 0x0100 adds 0x10000 to the attributes whatever the process or access.
                EXPECT_EQ(received.ir_attr, option == 0x0100 ? 0x10020u : 0x20u);
                EXPECT_EQ(received.ir_options, option);
            }
        }
    }
}

TEST_F(FileSystemHook9xTest, TheNewestRegistrationOfAnAddressGoesFirstAndAnUnknownOneIsRefused)
{
    uint8_t a[16] = {};
    uint8_t b[16] = {};
    ASSERT_TRUE(mContext->RegisterBuffer(a, 16).IsntError());
    ASSERT_TRUE(mContext->RegisterBuffer(b, 16).IsntError());
    ASSERT_TRUE(mContext->RegisterBuffer(a, 8).IsntError());
    EXPECT_EQ(mContext->RegisteredCount(), 3u);
    // Removes the newest entry for `a`, the 8-byte one, leaving 2.
    EXPECT_TRUE(mContext->UnregisterBuffer(a).IsntError());
    // Registrations are matched by their start address, so an inner address is refused.
    EXPECT_EQ(mContext->UnregisterBuffer(a + 1).ErrorCode(), eQvtError_InvalidArgument);
    // The older registration of `a` (16 bytes) still covers its 12th byte.
    W9x::IOREQ request{};
    // Byte 12 lies past the 8-byte entry's inclusive end of 8, so only the remaining 16-byte entry
    // can mark this read.
    request.ir_data = a + 12;
    W9x::IOREQ received{};
    W9x::Host::SendFileSystemCall(W9x::IFSFN_READ, 3, request, received);
    EXPECT_EQ(received.ir_options, kMemoryManagerIo);
    EXPECT_TRUE(mContext->UnregisterBuffer(a).IsntError());
    EXPECT_TRUE(mContext->UnregisterBuffer(b).IsntError());
    EXPECT_EQ(mContext->UnregisterBuffer(b).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(mContext->RegisteredCount(), 0u);

    // The first pool allocation fails, so the registration fails and the list stays empty.
    Nt::Host::FailNthPoolAllocation(1);
    EXPECT_EQ(mContext->RegisterBuffer(a, 16).ErrorCode(), eQvtError_OutOfMemory);
    EXPECT_EQ(mContext->RegisteredCount(), 0u);
}

TEST_F(FileSystemHook9xTest, TheHookComesOffWithItsContextAndASecondOneIsRefused)
{
    // The chain takes each hook once: the same entry already on it.
    mContext->RemoveHook();
    ASSERT_NE(W9x::IFSMgr_InstallFileSystemApiHook(&CQvtFileSystemHookContext9x::HookEntry), nullptr);
    // The entry is already on the chain, so InstallHook is refused and the context does not count
    // the hook as its own.
    EXPECT_EQ(mContext->InstallHook().ErrorCode(), eQvtError_DriverIop);
    EXPECT_FALSE(mContext->HookInstalled());
    W9x::IFSMgr_RemoveFileSystemApiHook(&CQvtFileSystemHookContext9x::HookEntry);

    // With the outside install removed, the context can install again.
    ASSERT_TRUE(mContext->InstallHook().IsntError());
    uint8_t buffer[8] = {};
    ASSERT_TRUE(mContext->RegisterBuffer(buffer, 8).IsntError());
    mContext.reset(); // the hook off, the node freed
    // Resetting the context freed everything it allocated.
    EXPECT_EQ(W9x::Host::Leftovers(), "");
    W9x::IOREQ request{};
    request.ir_data = buffer;
    W9x::IOREQ received{};
    W9x::Host::SendFileSystemCall(W9x::IFSFN_READ, 3, request, received);
    // No hook is left, so a read into the once-registered buffer goes down unmarked.
    EXPECT_EQ(received.ir_options, 0);
}

// A data file of 16 sectors of numbered bytes, opened as the driver opens
// one, and the file's bytes as the host reads them.
class DataFileStream9xTest : public FileSystemHook9xTest {
protected:
    static constexpr uint32_t kSectors = 16;

    // Writes kSectors sectors of pattern bytes, builds a one-entry file set covering them and
    // opens that entry.
    void Open(const std::string& windowsPath, const std::string& hostPath, uint32_t sectorSize)
    {
        mSectorSize = sectorSize;
        mHostPath = hostPath;
        std::vector<uint8_t> bytes(kSectors * sectorSize);
        // 7i alone repeats every 256 bytes, and i/251 shifts each run. Byte 256 is 1793 mod 256 =
        // 1, not 0, so no two sectors match.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        std::ofstream(hostPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
        mSet = std::make_unique<CQvtFileInfoSet>();
        ASSERT_TRUE(mSet->AddFileInfo(bytes.size(), &mEntry).IsntError());
        ASSERT_TRUE(mEntry->SetPath(windowsPath.c_str()).IsntError());
        mSet->SetTotalFileStreamSize(bytes.size());
        ASSERT_TRUE(mEntry->Open(0).IsntError());
        // The open's own calls are dropped, so Transfers sees only the data moves.
        W9x::Host::ClearFileCalls();
    }
    void TearDown() override
    {
        mSet.reset();
        FileSystemHook9xTest::TearDown();
    }

    std::vector<uint8_t> HostBytes(uint64_t position, uint32_t length) const
    {
        std::vector<uint8_t> bytes(length);
        const int fd = ::open(mHostPath.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, bytes.data(), length, static_cast<off_t>(position)), static_cast<ssize_t>(length));
        ::close(fd);
        return bytes;
    }

    // The transfers that reached the file system since the last look: each
    // with the memory manager's bit, and whether it moved the caller's
    // bytes straight (at `direct` + offset) or went through a bounce buffer.
    std::string Transfers(const uint8_t* direct, uint32_t length)
    {
        std::string text;
        for (const W9x::Host::SFileCall& call : W9x::Host::FileCalls()) {
            if (call.function != W9x::R0_READFILE && call.function != W9x::R0_WRITEFILE)
                continue;
            EXPECT_NE(call.options & kMemoryManagerIo, 0u);
            const auto* data = static_cast<const uint8_t*>(call.data);
            text += call.function == W9x::R0_READFILE ? "r" : "w";
            // Calls landing inside the caller's buffer report their sector count and offset into
            // it. Any other address is the stream's bounce buffer.
            if (data >= direct && data < direct + length)
                text += std::to_string(call.count / mSectorSize) + "@+" + std::to_string(data - direct) + " ";
            else
                text += std::to_string(call.count / mSectorSize) + "@bounce ";
        }
        W9x::Host::ClearFileCalls();
        return text;
    }

    // Reads through the stream and checks the bytes against the host's.
    std::string Read(uint64_t position, uint32_t length)
    {
        std::vector<uint8_t> got(length);
        EXPECT_TRUE(mEntry->Read(position, length, got.data()).IsntError());
        EXPECT_EQ(got, HostBytes(position, length));
        return Transfers(got.data(), length);
    }

    void CheckStream()
    {
        const uint32_t ss = mSectorSize;
        // 200 bytes inside sector 1 need one whole sector, read into the bounce buffer.
        EXPECT_EQ(Read(ss + 100, 200), "r1@bounce ");
        // Four aligned sectors go straight into the caller's buffer at offset 0.
        EXPECT_EQ(Read(2 * ss, 4 * ss), "r4@+0 ");
        // With ss = 512 this is the head, 412 bytes of sector 1, through the bounce buffer; sector
        // 2 whole, straight at offset 412; and the tail, 76 bytes of sector 3, through the bounce
        // buffer.
        EXPECT_EQ(Read(ss + 100, (ss - 100) + ss + 76),
                  "r1@bounce r1@+" + std::to_string(ss - 100) + " r1@bounce ");

        // A write inside a sector and one across three: the bytes around
        // them keep what the file held.
        std::vector<uint8_t> expected = HostBytes(0, kSectors * ss);
        std::vector<uint8_t> small(10, 0xA5);
        // Ten bytes inside sector 3 take a read-modify-write of that one sector through the bounce
        // buffer.
        ASSERT_TRUE(mEntry->Write(3 * ss + 5, 10, small.data()).IsntError());
        EXPECT_EQ(Transfers(small.data(), 10), "r1@bounce w1@bounce ");
        std::memcpy(expected.data() + 3 * ss + 5, small.data(), 10);
        std::vector<uint8_t> wide(2 * ss, 0x5A);
        // Here 5ss+1 to 7ss+1 is split three ways. The last ss-1 bytes of sector 5 take a
        // read-modify-write. Sector 6 is written straight from offset ss-1. The first byte of
        // sector 7 takes another read-modify-write.
        ASSERT_TRUE(mEntry->Write(5 * ss + 1, 2 * ss, wide.data()).IsntError());
        EXPECT_EQ(Transfers(wide.data(), 2 * ss),
                  "r1@bounce w1@bounce w1@+" + std::to_string(ss - 1) + " r1@bounce w1@bounce ");
        std::memcpy(expected.data() + 5 * ss + 1, wide.data(), 2 * ss);
        EXPECT_EQ(HostBytes(0, kSectors * ss), expected);
        // Only the bounce buffer stays registered.
        EXPECT_EQ(mContext->RegisteredCount(), 1u);

        // A failing transfer unregisters the caller's buffer too.
        W9x::Host::FailFileCall(W9x::R0_READFILE, 0, 5);
        std::vector<uint8_t> got(ss);
        EXPECT_EQ(mEntry->Read(0, ss, got.data()).ErrorCode(), eQvtError_FileRead);
        W9x::Host::ClearFileFaults();
        // After the failure the caller's buffer is gone from the list, and only the bounce buffer
        // remains.
        EXPECT_EQ(mContext->RegisteredCount(), 1u);

        ASSERT_TRUE(mEntry->Close().IsntError());
        // Closing the entry also unregisters its bounce buffer.
        EXPECT_EQ(mContext->RegisteredCount(), 0u);
    }

    uint32_t mSectorSize = 512;
    std::string mHostPath;
    std::unique_ptr<CQvtFileInfoSet> mSet;
    CQvtFileInfo* mEntry = nullptr;
};

// The stream's sector size comes from the ASPI layer, which asks the I/O
// supervisor for the drive's device block: here the drive map's Z:, whose
// block the test makes.
class DataFileOnDrive9xTest : public DataFileStream9xTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        // The I/O supervisor packet is registered with the linkage block, then the ASPI facade is
        // created. TearDown undoes these steps in reverse.
        DataFileStream9xTest::SetUp();
        SetDriver98Parts(Driver98Parts());
        ASSERT_TRUE(CQvtPlatformFactory::CreateInstance().IsntError());
        mPacket.LinkageBlock = const_cast<W9x::IOS_LINKAGE_BLOCK*>(&IosLinkageBlock());
        W9x::IOS_Register(&mPacket);
        ASSERT_TRUE(CQvtAspiFacade::CreateInstance().IsntError());
    }
    void TearDown() override
    {
        // The stream set goes before the ASPI facade its sector size came from.
        mSet.reset();
        CQvtAspiFacade::DestroyInstance();
        CQvtPlatformFactory::DestroyInstance();
        SetDriver98Parts({});
        DataFileStream9xTest::TearDown();
    }

    W9x::DRIVER_REGISTRATION_PACKET mPacket{};
};

TEST_P(DataFileOnDrive9xTest, WholeSectorsMoveStraightAndOnlyPartialOnesThroughTheBounceBuffer)
{
    // The sector size is 1 << shift: 9, 11 and 12 give 512, 2048 and 4096. A shift of 0 adds no
    // device block, and the size falls back to 512.
    const int shift = GetParam();
    if (shift != 0) {
        W9x::DCB volume{};
        volume.DCB_device_flags = W9x::DCB_DEV_LOGICAL;
        // The drive letter is given as its index from A, so Z is 25.
        volume.DCB_drive_lttr_equiv = 'Z' - 'A';
        volume.DCB_apparent_blk_shift = static_cast<uint8_t>(shift);
        W9x::Host::AddDcb(volume);
    }
    Open(WindowsPath("data.bin"), HostPath("data.bin"), shift != 0 ? 1u << shift : 512u);
    CheckStream();
}

// 0: a drive the supervisor has no block for.
INSTANTIATE_TEST_SUITE_P(SectorSizes, DataFileOnDrive9xTest, testing::Values(9, 11, 12, 0));

TEST_F(DataFileStream9xTest, ThousandBytesAtAHundredSplitIntoHeadMiddleAndTail)
{
    Open(WindowsPath("data.bin"), HostPath("data.bin"), 512);
    // Bytes 100 to 511 (412) go through the bounce buffer, bytes 512 to 1023 go straight at offset
    // 412, and bytes 1024 to 1099 (76) go through the bounce buffer again: 412 + 512 + 76 = 1000.
    EXPECT_EQ(Read(100, 1000), "r1@bounce r1@+412 r1@bounce ");
    ASSERT_TRUE(mEntry->Close().IsntError());
}

} // namespace
} // namespace Qvt::test
