// The new-data-file dialog's logic over a machine of the test's making:
// which folders it takes and the size box's limits there, the name of a new
// sub-folder, and a folder that vanished before OK.
#include <gtest/gtest.h>

#include <string>

#include "QvtCoreDLL/Wizard/Pages/NewFilePartParamsModel.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"

namespace Qvt {
namespace {

using test::CFakeSystemInfo;
using test::CScriptedMessageBoxes;
using test::ContextPath;
using test::kMB;

// Each row sets the size limit, then moves the folder, and checks whether the folder is taken
// along with the size box's maximum and value. One dialog serves every row, so nothing may carry
// over from the row before.
TEST(NewFilePartParams, AFolderIsTakenWithMoreThan1MBFreeAndSetsTheSizeBox)
{
    struct SCase {
        const char* folder;
        uint32_t limit;
        bool usable;
        uint32_t maximum;
        uint32_t value;
    };
    CFakeSystemInfo machine;
    // "/big" lies under "/", which has 2^50 bytes free, yet its maximum is 9999999, the cap on the
    // box.
    machine.AddVolume(ContextPath("/"), uint64_t{1} << 50);
    // 2 MB less one byte is only 1 whole MB, which is not more than 1, so "/one" is refused.
    // "/two", at exactly 2 MB, is taken with a maximum of 2.
    machine.AddVolume(ContextPath("/one"), 2 * kMB - 1);
    machine.AddVolume(ContextPath("/two"), 2 * kMB);
    machine.AddVolume(ContextPath("/broken"), 0, true);
    for (const char* folder : {"/big", "/one", "/two", "/broken"})
        machine.SetPathKind(ContextPath(folder), EPathKind::Folder);
    machine.SetPathKind(ContextPath("/file"), EPathKind::File);
    CScriptedMessageBoxes boxes;
    NewFilePartParamsModel dialog(machine, boxes);
    // The value is the limit held to the maximum: "/big/" with 100000000 shows 9999999, and "/two"
    // with 1 shows 1. A file, a path of no kind, an empty name and "/a:b" are each refused with 0
    // and 0.
    for (const SCase& c : {SCase{"/big", 100, true, 9999999, 100}, SCase{"/big/", 100000000, true, 9999999, 9999999},
                           SCase{"/two", 100, true, 2, 2}, SCase{"/two", 1, true, 2, 1},
                           SCase{"/one", 100, false, 0, 0}, SCase{"/broken", 100, false, 0, 0},
                           SCase{"/file", 100, false, 0, 0}, SCase{"/missing", 100, false, 0, 0},
                           SCase{"", 100, false, 0, 0}, SCase{"/a:b", 100, false, 0, 0}}) {
        SCOPED_TRACE(c.folder);
        dialog.SetAllocateSizeLimit(c.limit);
        const NewFilePartParamsModel::SFolderState state = dialog.FolderChanged(c.folder);
        EXPECT_EQ(state.usable, c.usable);
        EXPECT_EQ(state.maximum, c.maximum);
        EXPECT_EQ(state.value, c.value);
    }
}

TEST(NewFilePartParams, ANewFolderTakesTheFirstFreeName)
{
    CFakeSystemInfo machine;
    CScriptedMessageBoxes boxes;
    NewFilePartParamsModel dialog(machine, boxes);
    machine.SetPathKind(ContextPath("/data"), EPathKind::Folder);
    // With nothing under "/data" yet, the base name is returned with no number.
    EXPECT_EQ(dialog.MakeNewFolderName("/data"), "新建文件夹");
    machine.SetPathKind(ContextPath("/data/新建文件夹"), EPathKind::Folder);
    // A trailing slash on the parent gives the same result as none; the second name is numbered
    // (2), not (1).
    EXPECT_EQ(dialog.MakeNewFolderName("/data/"), "新建文件夹 (2)");
    // A file holding the name blocks it just as a folder does, so the next free name is (3).
    machine.SetPathKind(ContextPath("/data/新建文件夹 (2)"), EPathKind::File);
    EXPECT_EQ(dialog.MakeNewFolderName("/data"), "新建文件夹 (3)");
}

TEST(NewFilePartParams, OKWithAFolderGoneTellsTheUser)
{
    CFakeSystemInfo machine;
    machine.SetPathKind(ContextPath("/data"), EPathKind::Folder);
    CScriptedMessageBoxes boxes;
    // Only one box is scripted: the error box, with OK, for the missing folder. The existing
    // "/data/" must pass without showing any box.
    boxes.Expect({"目录/gone/不存在", "错误", Ui::MB_OK | Ui::MB_ICONERROR}, Ui::IDOK);
    NewFilePartParamsModel dialog(machine, boxes);
    EXPECT_TRUE(dialog.ConfirmFolder("/data/"));
    EXPECT_FALSE(dialog.ConfirmFolder("/gone/"));
}

} // namespace
} // namespace Qvt
