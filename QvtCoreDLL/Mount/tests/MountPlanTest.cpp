// The mount's plan without a window system or a driver: what it reads from
// each kind of image, what the read-only rules decide, the data files it
// refuses, and the mount info it serialises for the driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Base/Win32Error.h"
#include "QvtCoreDLL/Mount/MountPlan.h"
#include "QvtCoreDLL/Mount/tests/MountImages.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtMountInfo.h"

namespace Qvt::Core {
namespace {

using test::kPassphrase;

// Adds a way to set or clear an image file's read-only attribute to the shared image fixture.
class MountPlan : public test::MountImageTest {
protected:
    void SetReadOnly(const std::string& name, bool on)
    {
        // Only the owner's write bit changes: removing it marks the file read-only, and adding it
        // back undoes that.
        std::filesystem::permissions(HostPath(name), std::filesystem::perms::owner_write,
                                     on ? std::filesystem::perm_options::remove : std::filesystem::perm_options::add);
    }
};

TEST_F(MountPlan, ThePlanReadsTheImageOnceAndDecidesTheReadOnlyRules)
{
    CreateFileDisk("disk", kPassphrase);
    CreateFileDisk("plain", nullptr);
    CQvtUser reader;
    ASSERT_EQ(reader.CreatePassphraseUser(mCipher, "reader", kPassphrase, true), CErrorState());
    // Each row names the image, the file made read-only (if any), whether the read-only user is
    // passed to the plan, and the key need and read-only rules the plan should then report.
    const struct {
        const char* name;
        const char* image;
        const char* readOnlyFile; // given the read-only attribute
        bool readOnlyUser;
        bool needsKey;
        SReadOnlyRules rules;
    } cases[] = {
        {"encrypted", "disk.qvt", nullptr, false, true, {false, true, true, ""}},
        {"read-only data file", "disk.qvt", "disk.002", false, true, {true, true, true, kReadOnlyFileHint}},
        {"read-only user", "disk.qvt", nullptr, true, true, {true, false, true, kReadOnlyUserHint}},
        {"plain", "plain.qvt", nullptr, false, false, {false, false, false, ""}},
        {"plain, read-only control file", "plain.qvt", "plain.qvt", false, false, {true, false, false,
                                                                                   kReadOnlyFileHint}},
    };
    // Each case gets its own plan from the same files on disk. The attribute set for a case is
    // cleared at the end of it, so the next case starts with writable files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readOnlyFile != nullptr)
            SetReadOnly(c.readOnlyFile, true);
        CMountPlan plan;
        // The reader is passed as the user to unlock only in the read-only-user case. In the
        // others the plan chooses the user itself.
        ASSERT_EQ(plan.Make(StoredPath(c.image).c_str(), c.readOnlyUser ? &reader : nullptr), CErrorState());
        EXPECT_EQ(plan.NeedsKey(), c.needsKey);
        if (c.readOnlyUser) {
            EXPECT_EQ(plan.User(), &reader);
        }
        // Holds in every row, whether or not a user was passed in.
        EXPECT_NE(plan.User(), nullptr) << "the control file's first usable user";
        EXPECT_EQ(plan.Rules().forceReadOnly, c.rules.forceReadOnly);
        EXPECT_EQ(plan.Rules().showReadOnlyBox, c.rules.showReadOnlyBox);
        EXPECT_EQ(plan.Rules().needsUnlock, c.rules.needsUnlock);
        EXPECT_EQ(plan.Rules().hint, c.rules.hint);
        if (c.readOnlyFile != nullptr)
            SetReadOnly(c.readOnlyFile, false);
    }
}

// The bytes the driver reads: the data files' paths made absolute, and the
// read-only choice, or the rules' forced read-only, recorded.
TEST_F(MountPlan, TheMountInfoCarriesAbsolutePathsAndTheReadOnlyChoice)
{
    CreateFileDisk("disk", kPassphrase);
    // Serialises the plan once for each read-only choice, so the mount info is shown to record the
    // choice either way.
    for (const bool readOnly : {false, true}) {
        CMountPlan plan;
        ASSERT_EQ(plan.Make(StoredPath("disk.qvt").c_str(), nullptr), CErrorState());
        CArray<uint8_t> bytes;
        ASSERT_EQ(plan.MountInfoBytes(readOnly, bytes), CErrorState());
        CQvtMountInfo sent;
        uint32_t used = 0;
        // Import must use exactly the bytes the plan produced, no fewer.
        ASSERT_EQ(sent.Import(bytes.Data(), bytes.Size(), used), CErrorState());
        EXPECT_EQ(used, bytes.Size());
        const auto& disk = static_cast<const CQvtFileDiskMountInfo&>(*sent.DeviceMountInfo());
        EXPECT_EQ(disk.ReadOnly(), readOnly);
        // Entry 1 is the second data file that CreateFileDisk added. It must come back as its full
        // stored path, not the bare name written in the control file.
        EXPECT_EQ(std::string(disk.FileInfoSet().GetFileInfo(1).Path()), StoredPath("disk.002"));
    }
}

TEST_F(MountPlan, AMissingOrResizedDataFileIsRefused)
{
    CreateFileDisk("disk", kPassphrase);
    // 513 bytes against the 512 the mount info records: the file exists but its size is wrong.
    std::filesystem::resize_file(HostPath("disk.002"), test::kDataFile2Size + 1);
    CMountPlan resized;
    EXPECT_EQ(resized.Make(StoredPath("disk.qvt").c_str(), nullptr),
              CErrorState(eQvtError_DataFileMissing, Win32::ERROR_INVALID_DATA));
    // With the file gone, the same error code comes back with a different system cause. A fresh
    // plan makes sure nothing is kept from the last Make.
    std::filesystem::remove(HostPath("disk.002"));
    CMountPlan missing;
    EXPECT_EQ(missing.Make(StoredPath("disk.qvt").c_str(), nullptr),
              CErrorState(eQvtError_DataFileMissing, Win32::ERROR_FILE_NOT_FOUND));
}

} // namespace
} // namespace Qvt::Core
