// The start-up object and the archive object's life: the factories come and
// go together, and no copy of the passphrase outlives the object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Shared/Compress/tests/CompressTestData.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/InitHelper.h"
#include "Shared/FsArchive/tests/ArchiveFiles.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;

// True only when all three factory singletons exist at once, so a partly built start-up does not
// pass.
bool FactoriesMade()
{
    return CCommonImpFactoryWin32::Instance() != nullptr && CCipherFactory::Instance() != nullptr &&
           CCompressFactory::Instance() != nullptr;
}

// True only when all three singletons are gone, which every test here expects before a CInitHelper
// exists and after it is destroyed.
bool NoFactory()
{
    return CCommonImpFactoryWin32::Instance() == nullptr && CCipherFactory::Instance() == nullptr &&
           CCompressFactory::Instance() == nullptr;
}

TEST(InitHelper, MakesTheThreeFactoriesAndReleasesThem)
{
    // If an earlier test left a factory alive, the check after the block would prove nothing about
    // this helper.
    ASSERT_TRUE(NoFactory());
    {
        // Declared inside its own block so its destructor runs before the final NoFactory check.
        CInitHelper init;
        EXPECT_EQ(init.ErrorState(), CErrorState());
        EXPECT_TRUE(FactoriesMade());
        // The archive's build: AES in ECB and CFB, and zlib.
        EXPECT_EQ(CCipherContext(AES_ALGORITHM, ECB_MODE).ErrorState(), CErrorState());
        EXPECT_EQ(CCipherContext(AES_ALGORITHM, CFB_MODE).ErrorState(), CErrorState());
        // DES is outside the build, so constructing its context reports unsupported rather than
        // failing later.
        EXPECT_EQ(CCipherContext(DES_ALGORITHM, ECB_MODE).ErrorCode(), eQvtError_CipherUnsupported);
        EXPECT_EQ(CCompressContext(1, 3, true).ErrorState(), CErrorState());
    }
    EXPECT_TRUE(NoFactory());
}

TEST(InitHelper, AFailureKeepsItsErrorAndUndoesTheFactoriesMade)
{
    // Each allocation of the start-up fails in turn, until it succeeds.
    bool succeeded = false;
    // k picks which allocation fails; the loop stops at the first k at which start-up needs fewer
    // allocations than k, so every earlier failure point is tried, with 20 as a cap.
    for (uint32_t k = 1; k < 20 && !succeeded; ++k) {
        SCOPED_TRACE(k);
        // A fresh hook each pass, so only this pass's allocations are counted.
        test::ScopedMemoryHook hook;
        hook.FailAllocation(k);
        {
            CInitHelper init;
            succeeded = init.IsntError();
            if (!succeeded) {
                EXPECT_EQ(init.ErrorState(), CErrorState(eQvtError_OutOfMemory));
                // A failed start-up must already have released the factories it made, before its
                // own destruction.
                EXPECT_TRUE(NoFactory());
            }
        }
        EXPECT_TRUE(NoFactory());
    }
    // Fails if every one of the 19 attempts ran out of memory.
    EXPECT_TRUE(succeeded);
}

// The text must appear as one contiguous run in the freed bytes; std::search returns end when it
// does not.
bool HoldsText(const test::ScopedMemoryHook::FreedBlock& block, std::string_view text)
{
    return std::search(block.bytes.begin(), block.bytes.end(), text.begin(), text.end()) != block.bytes.end();
}

TEST(FSImage, KeepsNoCopyOfThePassphraseAfterItIsDestroyed)
{
    CInitHelper init;
    ASSERT_TRUE(init.IsntError());
    const char passphrase[] = "Passphrase-7f3a9c";
    const fs::path archive = fs::path(test::StateRootPath()) / "archive";
    test::SPlacedArchive placed;
    ASSERT_NO_FATAL_FAILURE(test::PlaceArchive(archive, FS_LAYOUT_STANDALONE,
                                               {{"a.txt", test::TextBytes(70000, 1)}}, passphrase, false,
                                               test::StateRootPath(), placed));

    // Installed after the archive is written, so the freed blocks checked below come from reading
    // it.
    test::ScopedMemoryHook hook;
    {
        CFileStream file;
        ASSERT_TRUE(file.Open(test::WindowsPath(archive).c_str(), CFILE_READ_ONLY).IsntError());
        // Allocated with new so that the delete below frees it while the hook still records.
        auto* image = new CFSImage(passphrase);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->ErrorState(), CErrorState());
        ASSERT_EQ(image->Open(file, FS_LAYOUT_STANDALONE), CErrorState());
        test::CMemoryStream output;
        test::NoProgress progress;
        // Extracting the first member runs the passphrase through the whole read path before the
        // image is deleted.
        ASSERT_EQ(image->ExtractMember(file, *image->NextMember(nullptr), output, progress), CErrorState());
        delete image;
    }
    // The block's size is streamed so that a failure shows which block held the text.
    for (const auto& block : hook.Freed())
        EXPECT_FALSE(HoldsText(block, passphrase)) << block.size;
}

TEST(FSImage, KeepsRunningOutOfMemoryInItsPair)
{
    test::ScopedMemoryHook hook;
    // The first allocation, made while the image is constructed, fails.
    hook.FailAllocation(1);
    CFSImage image("pw");
    EXPECT_EQ(image.ErrorState(), CErrorState(eQvtError_OutOfMemory));
    // Opening a broken object is its construction error.
    test::CMemoryStream file(test::Bytes(1000));
    // Open gives back the stored construction error without reading the 1000 bytes.
    EXPECT_EQ(image.Open(file, FS_LAYOUT_APPENDED), CErrorState(eQvtError_OutOfMemory));
    EXPECT_EQ(image.GetMemberCount(), 0u);
}

} // namespace
} // namespace Qvt
