// The image doctor's work on real files in the test's root: what it lists
// and finds of each data file, relinking and the enable rules that follow,
// the locate filter, saving in place and under a new name (judged by the
// independent Python reader), and control files it cannot use.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Doctor/ImageDoctorModel.h"
#include "QvtCoreDLL/Doctor/tests/DoctorFixture.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;
using test::Bytes;

// 1 << 32 = 4294967296, one more than the largest 32-bit value.
constexpr uint64_t kGiB4 = uint64_t{1} << 32;

// The key prefix of the mount-info header's fields ("1." behind a main
// header alone).
std::string MountInfoKey(const Fields& fields)
{
    // Looks for a key ending in ".type" whose value is "mountinfo". Dropping its last four
    // characters keeps the prefix with its dot, e.g. "1.type" gives "1.".
    for (const auto& [key, value] : fields)
        if (value == "mountinfo" && key.ends_with(".type"))
            return key.substr(0, key.size() - 4);
    // "?." matches no field, so later lookups find nothing instead of failing again.
    ADD_FAILURE() << "the reader found no mount info";
    return "?.";
}

// The names the Python reader found in a file's mount info, in order, as
// stored (code page 936 decoded from its hex).
std::vector<std::string> StoredNames(const Fields& fields)
{
    std::vector<std::string> names;
    // Counts up from 0 and stops at the first "datafile.<i>" key that is missing.
    for (int i = 0;; ++i) {
        const auto found = fields.find(MountInfoKey(fields) + "datafile." + std::to_string(i));
        if (found == fields.end())
            return names;
        // Only the text after the last comma is taken as the name's hex.
        const std::string& hex = found->second.substr(found->second.rfind(',') + 1);
        std::string name;
        // Each pair of hex digits becomes one byte, e.g. "6469" gives "di"; an odd last digit is
        // dropped.
        for (size_t at = 0; at + 1 < hex.size(); at += 2)
            name += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        names.push_back(name);
    }
}

class ImageDoctorModelTest : public test::ControlFileTest {
protected:
    // The doctor's files go before the platform's factory does.
    void TearDown() override
    {
        mDoctor.Clear();
        ControlFileTest::TearDown();
    }

    fs::path Folder() const { return HostPath("images"); }
    // Folders are shown with their separator.
    std::string ShownFolder() const { return Folder().string() + "/"; }

    test::SDoctorImage MakeImage(const std::vector<uint64_t>& lengths)
    {
        return test::MakeDoctorImage(Folder(), "disk", lengths);
    }
    void Load(const test::SDoctorImage& image)
    {
        // An ASSERT in this helper returns only from the helper, so the test goes on after a
        // failed load.
        const SDoctorOutcome loaded = mDoctor.Load(image.controlFile.string());
        ASSERT_EQ(loaded.error, CErrorState());
        ASSERT_FALSE(loaded.message);
    }
    Fields Python(const fs::path& file) const
    {
        // The reader is given the file's path relative to the state root.
        Fields fields = PythonReads(fs::relative(file, test::StateRootPath()).string());
        EXPECT_EQ(fields["status"], "ok");
        return fields;
    }
    // The "qvt" temporary files left in the image's folder.
    size_t TemporaryFiles() const
    {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(Folder()))
            count += entry.path().filename().string().starts_with("qvt") ? 1 : 0;
        return count;
    }

    ImageDoctorModel mDoctor;
};

TEST_F(ImageDoctorModelTest, AnImageInOrderListsEveryDataFileAndOffersOnlySaveAs)
{
    Load(MakeImage({1024, 2048, 512}));
    const auto& rows = mDoctor.Rows();
    ASSERT_EQ(rows.size(), 3u);
    const char* const names[] = {"disk.001", "disk.002", "disk.003"};
    const char* const lengths[] = {"1024", "2048", "512"};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Builds "000", "001" and "002"; the form holds only for fewer than ten rows.
        EXPECT_EQ(ImageDoctorModel::RowNumber(i), std::string("00") + char('0' + i));
        EXPECT_EQ(rows[i].name, names[i]);
        EXPECT_EQ(ImageDoctorModel::RecordedLengthText(rows[i]), lengths[i]);
        EXPECT_EQ(rows[i].folder, ShownFolder());
        EXPECT_TRUE(rows[i].inOrder);
        EXPECT_EQ(rows[i].problem, "");
        // A size_t index converts to the optional selection these methods take.
        EXPECT_FALSE(mDoctor.PopupEnabled(i));
        EXPECT_FALSE(mDoctor.ProblemMessage(i));
    }
    EXPECT_FALSE(mDoctor.IsModified());
    EXPECT_FALSE(mDoctor.SaveEnabled());
    EXPECT_TRUE(mDoctor.SaveAsEnabled());

    // With no selection, the status is empty and nothing in it is enabled.
    const ImageDoctorModel::SStatus none = mDoctor.Status(std::nullopt);
    EXPECT_EQ(none.message, "");
    EXPECT_FALSE(none.titleEnabled);
    EXPECT_FALSE(none.browserEnabled);
    const ImageDoctorModel::SStatus fine = mDoctor.Status(1);
    EXPECT_EQ(fine.message, "一切正常");
    EXPECT_TRUE(fine.titleEnabled);
    EXPECT_FALSE(fine.browserEnabled);
    EXPECT_FALSE(mDoctor.PopupEnabled(std::nullopt));
}

TEST_F(ImageDoctorModelTest, EachDataFileProblemShowsOnItsRow)
{
    const struct {
        const char* name;
        std::function<void(const fs::path& file)> harm; // done to disk.002
        std::string problem;                             // after "<path>"
        // Every case but "cannot be opened" starts its problem text with this prefix.
        const char* prefix = "文件";
    } cases[] = {
        {"moved away", [](const fs::path& file) { fs::rename(file, file.string() + ".moved"); }, "不存在或路径错误!"},
        {"another length", [](const fs::path& file) { fs::resize_file(file, 100); },
         "长度不对，正确值应该是2048!"},
        {"a folder in its place",
         [](const fs::path& file) {
             // A folder in the file's place counts as missing, with the same problem text.
             fs::remove(file);
             fs::create_directory(file);
         },
         "不存在或路径错误!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh image, since the harm done in a case cannot be undone.
        fs::remove_all(Folder());
        const test::SDoctorImage image = MakeImage({1024, 2048, 512});
        c.harm(image.dataFiles[1]);
        Load(image);
        // E.g. "文件" + "<root>/images/" + "disk.002" + "不存在或路径错误!".
        const std::string problem = c.prefix + ShownFolder() + "disk.002" + c.problem;
        const auto& rows = mDoctor.Rows();
        EXPECT_TRUE(rows[0].inOrder);
        EXPECT_FALSE(rows[1].inOrder);
        EXPECT_EQ(rows[1].problem, problem);
        EXPECT_TRUE(rows[2].inOrder);
        // A single failing row disables both Save As and Save.
        EXPECT_FALSE(mDoctor.SaveAsEnabled());
        EXPECT_FALSE(mDoctor.SaveEnabled());
        const ImageDoctorModel::SStatus status = mDoctor.Status(1);
        EXPECT_EQ(status.message, problem);
        EXPECT_TRUE(status.titleEnabled);
        EXPECT_TRUE(status.browserEnabled);
        EXPECT_TRUE(mDoctor.PopupEnabled(1));
        EXPECT_EQ(mDoctor.ProblemMessage(1), (SDoctorMessage{problem, "症状描述", Ui::MB_ICONINFORMATION}));
    }
}

TEST_F(ImageDoctorModelTest, AFileThatCannotBeOpenedSaysSo)
{
    const test::SDoctorImage image = MakeImage({1024});
    using namespace Win32;
    // Opened with share mode 0, so the doctor's own open of this file fails while the handle is
    // held.
    const HANDLE held = CreateFileA(test::StoredPathOf(image.dataFiles[0]).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Load(image);
    // An open failure takes the "打开文件…失败" form rather than the "文件" prefix.
    EXPECT_EQ(mDoctor.Rows()[0].problem, "打开文件" + ShownFolder() + "disk.001失败");
    CloseHandle(held);
    // Rows are not checked again on their own; only Refresh finds the file usable once the handle
    // is closed.
    mDoctor.Refresh();
    EXPECT_TRUE(mDoctor.Rows()[0].inOrder);
}

TEST_F(ImageDoctorModelTest, LengthsOfFourGibibytesAndMoreAreShownAndComparedWhole)
{
    // Sparse files on their records of 4 GiB, and an empty record.
    const test::SDoctorImage image = MakeImage({kGiB4, kGiB4, kGiB4, 0});
    // One byte over its record, so the length check fails.
    fs::resize_file(image.dataFiles[1], kGiB4 + 1);
    fs::resize_file(image.dataFiles[2], 0); // the same low 32 bits as its record
    Load(image);
    const auto& rows = mDoctor.Rows();
    ASSERT_EQ(rows.size(), 4u);
    // The length is shown whole, not cut to 32 bits.
    EXPECT_EQ(ImageDoctorModel::RecordedLengthText(rows[0]), "4294967296");
    EXPECT_EQ(ImageDoctorModel::RecordedLengthText(rows[3]), "0");
    EXPECT_TRUE(rows[0].inOrder);
    EXPECT_EQ(rows[1].problem, "文件" + ShownFolder() + "disk.002长度不对，正确值应该是4294967296!");
    // A length of 0 is reported even though it shares the record's low 32 bits, so the comparison
    // must use all 64 bits.
    EXPECT_EQ(rows[2].problem, "文件" + ShownFolder() + "disk.003长度不对，正确值应该是4294967296!");
    EXPECT_TRUE(rows[3].inOrder);
}

TEST_F(ImageDoctorModelTest, RelinkingAMovedFileEnablesSaveWhichStoresItsRelativeName)
{
    const test::SDoctorImage image = MakeImage({1024, 2048});
    const fs::path moved = Folder() / "elsewhere" / "renamed.bin";
    fs::create_directories(moved.parent_path());
    fs::rename(image.dataFiles[1], moved);
    // The reader's fields before the change, used below to show what stayed the same.
    const Fields before = Python(image.controlFile);
    Load(image);
    EXPECT_FALSE(mDoctor.SaveEnabled());

    // Relink takes the shown host path of the moved file.
    ASSERT_FALSE(mDoctor.Relink(1, moved.string()).message);
    const auto& row = mDoctor.Rows()[1];
    EXPECT_EQ(row.name, "renamed.bin");
    EXPECT_EQ(row.folder, moved.parent_path().string() + "/");
    EXPECT_EQ(ImageDoctorModel::RecordedLengthText(row), "2048");
    EXPECT_TRUE(row.inOrder);
    EXPECT_TRUE(mDoctor.IsModified());
    EXPECT_TRUE(mDoctor.SaveEnabled());
    EXPECT_EQ(mDoctor.Status(1).message, "一切正常");

    // Save rewrites the control file in place, clears the modified flag, and leaves no temporary
    // file.
    const SDoctorOutcome saved = mDoctor.Save();
    EXPECT_EQ(saved.error, CErrorState());
    EXPECT_FALSE(saved.message);
    EXPECT_FALSE(mDoctor.IsModified());
    EXPECT_FALSE(mDoctor.SaveEnabled());
    EXPECT_TRUE(mDoctor.SaveAsEnabled());
    EXPECT_EQ(TemporaryFiles(), 0u);

    // Only the second name changed; the reader finds every other field as
    // it was, and the image loads in order again.
    const Fields after = Python(image.controlFile);
    EXPECT_EQ(StoredNames(before), (std::vector<std::string>{"disk.001", "disk.002"}));
    // The new name is stored relative to the control file's folder, in Windows syntax.
    EXPECT_EQ(StoredNames(after), (std::vector<std::string>{"disk.001", "elsewhere\\renamed.bin"}));
    const std::string mountInfo = MountInfoKey(before);
    for (const auto& [key, value] : before) {
        // These are the changed name and the fields the test lets differ with it; every other
        // field must match the earlier read exactly.
        if (key == mountInfo + "datafile.1" || key == mountInfo + "payload_length" || key == mountInfo + "length" ||
            key == "end")
            continue;
        EXPECT_EQ(after.at(key), value) << key;
    }
    const std::string& entry = after.at(mountInfo + "datafile.1");
    // The values before the name's hex stay "1024,2048".
    EXPECT_EQ(entry.substr(0, entry.rfind(',')), "1024,2048");
    ImageDoctorModel again;
    ASSERT_FALSE(again.Load(image.controlFile.string()).message);
    EXPECT_TRUE(again.AllInOrder());
}

TEST_F(ImageDoctorModelTest, ARelinkedFileOfAnotherLengthStillFails)
{
    const test::SDoctorImage image = MakeImage({1024, 2048});
    fs::remove(image.dataFiles[1]);
    const fs::path other = Folder() / "other.002";
    test::MakeSparseFile(other, 4096);
    Load(image);
    // Relink only needs the file to exist; it takes a file of another length and marks the doctor
    // modified.
    ASSERT_FALSE(mDoctor.Relink(1, other.string()).message);
    EXPECT_TRUE(mDoctor.IsModified());
    // The row's problem now names the new file and keeps the recorded length, 2048.
    EXPECT_EQ(mDoctor.Rows()[1].problem, "文件" + other.string() + "长度不对，正确值应该是2048!");
    EXPECT_FALSE(mDoctor.SaveEnabled());
    EXPECT_FALSE(mDoctor.SaveAsEnabled());
}

TEST_F(ImageDoctorModelTest, ARelinkToAPathThatIsNotAFileIsRefusedAndChangesNothing)
{
    const test::SDoctorImage image = MakeImage({1024});
    fs::remove(image.dataFiles[0]);
    Load(image);
    // A missing file, a folder and an empty path; each one is refused.
    for (const std::string& picked : {(Folder() / "absent.001").string(), Folder().string(), std::string()}) {
        SCOPED_TRACE(picked);
        const SDoctorOutcome refused = mDoctor.Relink(0, picked);
        EXPECT_TRUE(refused.error.IsError());
        EXPECT_EQ(refused.message, (SDoctorMessage{"文件" + picked + "不存在或路径错误!", "症状描述",
                                                   Ui::MB_ICONINFORMATION}));
        // A refused relink leaves the modified flag and the row's name as they were.
        EXPECT_FALSE(mDoctor.IsModified());
        EXPECT_EQ(mDoctor.Rows()[0].name, "disk.001");
    }
}

TEST_F(ImageDoctorModelTest, TheLocateDialogStartsAtTheRowWithItsExtensionsFilter)
{
    const test::SDoctorImage image = MakeImage({1024, 2048});
    fs::remove(image.dataFiles[0]);
    Load(image);
    const ImageDoctorModel::SLocate locate = mDoctor.Locate(0);
    EXPECT_EQ(locate.folder, ShownFolder());
    EXPECT_EQ(locate.fileName, "disk.001");
    // The filter offers the name's extension first, then all files.
    EXPECT_EQ(locate.filter, "001文件(*.001)|*.001|所有文件(*.*)|*.*");

    // A name without an extension offers all files alone.
    test::MakeSparseFile(Folder() / "plain", 2048);
    // The file "plain" is 2048 bytes, the second row's record, so the relink leaves that row in
    // order.
    ASSERT_FALSE(mDoctor.Relink(1, (Folder() / "plain").string()).message);
    EXPECT_EQ(mDoctor.Locate(1).filter, "所有文件(*.*)|*.*");
}

TEST_F(ImageDoctorModelTest, SaveAsStoresNamesRelativeToTheNewFolderAndLeavesTheLoadedFileAlone)
{
    const test::SDoctorImage image = MakeImage({1024, 2048});
    // The loaded file's bytes, compared after Save As to show it was not written.
    const Bytes loaded = FileBytes("images/disk.QVT");
    Load(image);
    const fs::path copy = HostPath("copies") / "copy.QVT";
    fs::create_directories(copy.parent_path());
    const SDoctorOutcome saved = mDoctor.SaveAs(copy.string());
    EXPECT_EQ(saved.error, CErrorState());
    EXPECT_FALSE(saved.message);

    EXPECT_EQ(FileBytes("images/disk.QVT"), loaded);
    const Fields fields = Python(copy);
    // The copy's names are relative to its own folder, "copies", so they go up one level into
    // "images".
    EXPECT_EQ(StoredNames(fields), (std::vector<std::string>{"..\\images\\disk.001", "..\\images\\disk.002"}));
    // The copy's mount info records the copy's own stored path, in hex.
    EXPECT_EQ(fields.at(MountInfoKey(fields) + "control_file"), test::Hex(test::StoredPathOf(copy)));
    // The doctor still shows the loaded image, and the copy loads in order.
    EXPECT_EQ(mDoctor.Rows()[0].folder, ShownFolder());
    ImageDoctorModel other;
    ASSERT_FALSE(other.Load(copy.string()).message);
    EXPECT_TRUE(other.AllInOrder());
    // The copy's relative names resolve back to the images folder.
    EXPECT_EQ(other.Rows()[1].folder, ShownFolder());
}

TEST_F(ImageDoctorModelTest, SaveChecksEveryRowAgainAndStopsBeforeWriting)
{
    const test::SDoctorImage image = MakeImage({1024, 2048});
    fs::rename(image.dataFiles[1], Folder() / "moved.002");
    const Bytes original = FileBytes("images/disk.QVT");
    Load(image);
    ASSERT_FALSE(mDoctor.Relink(1, (Folder() / "moved.002").string()).message);
    ASSERT_TRUE(mDoctor.SaveEnabled());
    // This file is removed after the row last checked in order, so only Save's own recheck finds
    // the problem.
    fs::remove(image.dataFiles[0]); // gone while the dialog was open

    // Save checks every row again and returns the first failing row's box before writing anything.
    const SDoctorOutcome refused = mDoctor.Save();
    EXPECT_TRUE(refused.error.IsError());
    const std::string problem = "文件" + ShownFolder() + "disk.001不存在或路径错误!";
    EXPECT_EQ(refused.message, (SDoctorMessage{problem, "症状描述", Ui::MB_ICONINFORMATION}));
    EXPECT_EQ(FileBytes("images/disk.QVT"), original);
    EXPECT_EQ(TemporaryFiles(), 0u);
    // The refused save keeps the relink pending, but the failing row keeps Save disabled.
    EXPECT_TRUE(mDoctor.IsModified());
    EXPECT_FALSE(mDoctor.Rows()[0].inOrder);
    EXPECT_FALSE(mDoctor.SaveEnabled());
}

TEST_F(ImageDoctorModelTest, ControlFilesItCannotUseLeaveItEmptyAndUnwritten)
{
    MakeImage({1024});
    const Bytes good = FileBytes("images/disk.QVT");
    Bytes crc = good;
    // This copy differs from the good file in one bit.
    crc[40] ^= 1;
    // The first half of the good file.
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    const struct {
        const char* name;
        const char* file; // under images/
        Bytes bytes;
        std::optional<SDoctorMessage> message;
    } cases[] = {
        {"a truncated control file", "cut.QVT", truncated,
         SDoctorMessage{"读取镜像控制文件失败!", "失败", Ui::MB_ICONERROR}},
        {"a header with a wrong CRC", "crc.qvt", crc, SDoctorMessage{"读取镜像控制文件失败!", "失败", Ui::MB_ICONERROR}},
        {"an empty file", "empty.QVT", {}, SDoctorMessage{"读取镜像控制文件失败!", "失败", Ui::MB_ICONERROR}},
        {"a control file under another extension", "disk.bin", good, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHostFile(std::string("images/") + c.file, c.bytes);
        // The good image is loaded before each case, so the test shows that a failed load empties
        // the doctor.
        ASSERT_FALSE(mDoctor.Load((Folder() / "disk.QVT").string()).message);
        ASSERT_FALSE(mDoctor.Rows().empty());
        const SDoctorOutcome outcome = mDoctor.Load((Folder() / c.file).string());
        // A file not ending in ".QVT" gives no box, yet it still leaves the doctor empty; the
        // ".qvt" case reads and fails.
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_FALSE(mDoctor.IsLoaded());
        EXPECT_TRUE(mDoctor.Rows().empty());
        EXPECT_FALSE(mDoctor.SaveAsEnabled());
        // The bad file's bytes are left unchanged.
        EXPECT_EQ(FileBytes(std::string("images/") + c.file), c.bytes);
    }
    const std::string missing = (Folder() / "missing.QVT").string();
    // A missing file gets its own box: the path followed by "不存在!", under the caption "修复失败".
    EXPECT_EQ(mDoctor.Load(missing).message, (SDoctorMessage{missing + "不存在!", "修复失败", Ui::MB_ICONERROR}));
    EXPECT_TRUE(mDoctor.Rows().empty());
}

TEST_F(ImageDoctorModelTest, AMemoryDiskLoadsWithNoRowsAndCannotBeSaved)
{
    CQvControlFile control(test::FixedClock);
    // A memory disk of 1 << 20 = 1048576 bytes with no data files.
    ASSERT_EQ(control.Create(MEM_DISK_IMAGE_TYPE, "Memory", 0, 0, 0, 0, 1 << 20, false, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              CErrorState());
    ASSERT_EQ(control.SetMountInfo(*test::MemDiskMountInfo(1 << 20), true), CErrorState());
    fs::create_directories(Folder());
    WriteChain(control, "images/memory.QVT");
    const SDoctorOutcome loaded = mDoctor.Load((Folder() / "memory.QVT").string());
    EXPECT_EQ(loaded.error, CErrorState());
    EXPECT_FALSE(loaded.message);
    EXPECT_TRUE(mDoctor.IsLoaded());
    // A memory disk loads with no rows, yet Save As stays disabled.
    EXPECT_TRUE(mDoctor.Rows().empty());
    EXPECT_FALSE(mDoctor.SaveAsEnabled());
    EXPECT_FALSE(mDoctor.SaveEnabled());
}

TEST_F(ImageDoctorModelTest, DataFileNamesThatNameNoFileHereGiveFailingRows)
{
    const test::SDoctorImage image = MakeImage({512, 512, 512, 512});
    // Rewrite the stored names: far above the root, on an unmapped drive, a
    // text that is no code page 936, and a folder's name.
    CQvControlFile control;
    // The control file is read back so its stored names can be rewritten below.
    ASSERT_EQ(ReadChain(control, "images/disk.QVT"), CErrorState());
    CQvtMountInfo mountInfo;
    ASSERT_EQ(control.GetMountInfo(mountInfo), CErrorState());
    // The dynamic_cast gives null when the mount info is not a file device's.
    auto& files = dynamic_cast<CQvtFileDeviceMountInfo*>(mountInfo.DeviceMountInfo())->FileInfoSet();
    const char* const names[] = {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\nothing.001", "Q:\\elsewhere\\d.002",
                                 "bad\xFF\xFE.003", "."};
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(files.GetFileInfo(i).SetPath(names[i]), CErrorState());
    // The rewritten mount info goes back into the control file, and the file is written again
    // before the doctor loads it.
    ASSERT_EQ(control.SetMountInfo(mountInfo, false), CErrorState());
    WriteChain(control, "images/disk.QVT");

    Load(image);
    const auto& rows = mDoctor.Rows();
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder + row.name);
        EXPECT_FALSE(row.inOrder);
        EXPECT_EQ(row.problem, "文件" + row.folder + row.name + "不存在或路径错误!");
    }
    // Climbing above the root ends at the root, so only "/nothing.001" is shown.
    EXPECT_EQ(rows[0].folder + rows[0].name, "/nothing.001");
    // The unmapped drive has no host path, so its folder is shown as stored, with backslashes.
    EXPECT_EQ(rows[1].folder, "Q:\\elsewhere\\");
    EXPECT_EQ(rows[1].name, "d.002");
    EXPECT_FALSE(mDoctor.SaveAsEnabled());
}

} // namespace
} // namespace Qvt
