// Every dialog of the core rendered into a PNG in the build folder
// (screenshots/<name>.png), with its texts checked: each character has a
// glyph in the control's font and each text fits its control. A dialog of a
// later module joins by adding its row to the table.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QMenu>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/AppBusyForm.h"
#include "Platform/Ui/CapsLock.h"
#include "Platform/Ui/HtmlHelp.h"
#include "Platform/Ui/ThemeEngine.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Doctor/ImageDoctorForm.h"
#include "QvtCoreDLL/Doctor/tests/DoctorFixture.h"
#include "QvtCoreDLL/ImageBuilder/FileDeviceImageMain.h"
#include "QvtCoreDLL/ImageWiper/ImageWiperForm.h"
#include "QvtCoreDLL/Mount/TryAgainWithForceForm.h"
#include "QvtCoreDLL/SharedBlock/SharedBlockCalls.h"
#include "QvtCoreDLL/Ui/AboutForm.h"
#include "QvtCoreDLL/Ui/CoreDialogs.h"
#include "QvtCoreDLL/Ui/PassphraseForm.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "QvtCoreDLL/Update/AutoUpdateMsgBox.h"
#include "QvtCoreDLL/Update/NewVersionNotifyForm.h"
#include "QvtCoreDLL/Wizard/Pages/CipherParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/CompressParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/ConfirmPassphraseForm.h"
#include "QvtCoreDLL/Wizard/Frame/CreatingProgressForm.h"
#include "QvtCoreDLL/Wizard/Pages/EncryptTypeForm.h"
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/FilePartSetForm.h"
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskImageParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/NewFilePartParamsForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Pages/NewPassphraseForm.h"
#include "QvtCoreDLL/Wizard/Pages/PickPublicKeyForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"
#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "QvtFsDLL/FsProgressForm.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

// Shows the dialog and hands it to `check` while it is on screen.
using Check = std::function<void(QWidget&)>;
// One row of the table. `name` becomes the PNG's file name and, with '-' turned into '_', the
// test's name. `show` must build the dialog in the wanted state and call the check exactly once,
// which the test verifies.
struct SDialog {
    const char* name;
    std::function<void(const Check&)> show;
};

// A zeroed record with the name and location copied to their offsets without a terminating zero.
// Nothing cuts the texts, so they must fit their fields.
std::array<uint8_t, kKeyInfoSize> KeyInfo(const char* name, const char* location)
{
    std::array<uint8_t, kKeyInfoSize> record{};
    record[0] = 0x5A;
    std::memcpy(record.data() + kKeyInfoNameOffset, name, std::strlen(name));
    std::memcpy(record.data() + kKeyInfoLocationOffset, location, std::strlen(location));
    return record;
}

// A modal dialog, answered by the driver once it was checked.
void ShowModalBox(const char* windowName, const Check& check, const char* closeWith, const std::function<void()>& run)
{
    CDialogDriver driver;
    // The expectation is registered before `run`, because `run` opens the modal box and returns
    // only after this handler has clicked `closeWith`.
    driver.Expect(windowName, [&](QWidget& w) {
        check(w);
        CDialogDriver::Click(w, closeWith);
    });
    run();
}

// An image of two data files in the test's root, the second moved away
// into "moved/" when asked; its control file's shown path.
QString DoctorImage(bool moveSecond)
{
    EXPECT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
    const std::filesystem::path folder = std::filesystem::path(test::StateRootPath()) / "images";
    // Two data files of 1 MB and 512 KB under "images".
    const test::SDoctorImage image = test::MakeDoctorImage(folder, "disk", {1048576, 524288});
    if (moveSecond) {
        std::filesystem::create_directories(folder / "moved");
        // RelinkMovedRow picks exactly this moved path, so the two must stay in step.
        std::filesystem::rename(image.dataFiles[1], folder / "moved" / "disk.002");
    }
    return QString::fromStdString(image.controlFile.string());
}

void SelectDoctorRow(QWidget& doctor, int row)
{
    // Making a row current is what the doctor's row-dependent controls and actions are checked
    // against.
    auto* list = doctor.findChild<QTreeWidget*>(QStringLiteral("lvFileInfoSet"));
    list->setCurrentItem(list->topLevelItem(row));
}

// The doctor with its moved row located through the open dialog, which
// `checkDialog` sees first.
void RelinkMovedRow(TfrmImageDoctor& doctor, const Check& checkDialog)
{
    // The moved file's row is selected first, so the file chosen through Browse is located for
    // that row.
    SelectDoctorRow(doctor, 1);
    CDialogDriver driver;
    // The expectation is registered before the click, since btnBrowser opens the modal open
    // dialog.
    driver.Expect("OpenDialog", [&](QWidget& w) {
        checkDialog(w);
        CDialogDriver::ChooseFile(w, QString::fromStdString(test::StateRootPath() + "/images/moved/disk.002"));
    });
    CDialogDriver::Click(doctor, "btnBrowser");
}

// The wizard frame on a page with the longest description a page has, or,
// with `progress`, on the progress page after a run that reported a line of
// each kind, 37 % and an hour, two minutes and five seconds.
void ShowWizard(const Check& check, bool progress)
{
    // Fake services, so no real system is touched while the frame is shown.
    test::CFakeWizardServices fakes;
    TfrmNewImageWizard frame;
    frame.SetTitle("硬盘镜像");
    TWizardPageForm first("frmFileDiskImageParams", QStringLiteral("设置文件硬盘参数"), fakes.services);
    first.SetDescription(QStringLiteral("请设置文件硬盘的参数.\n关于文件硬盘大小与文件系统的特性与限制，请查阅帮助信息.\n\n"
                                        "设置完毕继续向导，请单击下一步按钮.\n更改已设置参数，请单击上一步按钮.\n"
                                        "取消设置并退出向导，请单击取消按钮."));
    TfrmCreatingProgress last(fakes.services);
    WizardContext context;
    context.wizardPages = {&first, &last};
    context.wizardPageCount = 2;
    // Runs when the progress page starts. It sends one information, percent, warning and error
    // notice, then 3725 timer ticks. With one tick per second, 3725 s = 3600 + 120 + 5, the hour,
    // two minutes and five seconds shown on the page.
    context.processCallback = [](WizardContext& c, void* page) {
        const auto notify = [&c](uint8_t kind, uint32_t value, std::string_view text) {
            c.notifyCallback(c.notifyCallbackParam, kind, value, text);
        };
        notify(kNotifyInformation, 0, "开始将硬盘镜像文件数据清零......");
        notify(kNotifyPercent, 37, {});
        notify(kNotifyWarning, 0, "文件安全镜像.001不存在");
        notify(kNotifyError, 0, "创建硬盘镜像控制文件失败");
        for (int second = 0; second < 3725; ++second)
            static_cast<TfrmCreatingProgress*>(page)->Controller().TimerTimer();
        c.error = CErrorState(-99991, 28);
    };
    // The progress page is passed as the callback's parameter, which the callback casts back to
    // TfrmCreatingProgress to drive its timer.
    context.processCallbackParam = &last;
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget& w) {
        // With `progress`, Next on the first page reaches the progress page and runs the callback
        // before the check.
        if (progress)
            CDialogDriver::Click(first, "btnNext");
        check(w);
        // Cancel is clicked on whichever page is current, so Execute returns and the function can
        // end.
        CDialogDriver::Click(progress ? static_cast<QWidget&>(last) : first, "btnCancel");
    });
    (void)frame.Execute(context);
}

// The wizard frame titled `title` on `page`, the second of three pages of
// the run of `context`; `onPage` acts on the page before the check, and
// `nested` answers the dialog that it brings up.
using PageAction = std::function<void(QWidget& page)>;
// A dialog the page's action brings up: `name` is what the driver waits for, and `handler` answers
// it.
struct SNestedDialog {
    std::string name;
    CDialogDriver::Handler handler;
};
void ShowWizardPage(const Check& check, TWizardPageForm& page, WizardContext& context, const char* title,
                    const PageAction& onPage = {}, const std::optional<SNestedDialog>& nested = {})
{
    test::CFakeWizardServices fakes;
    TfrmNewImageWizard frame;
    frame.SetTitle(title);
    TWizardPageForm first("frmFirst", QStringLiteral("第一页"), fakes.services);
    TWizardPageForm last("frmLast", QStringLiteral("最后一页"), fakes.services);
    // The page under test sits between two plain pages, so one Next from the first page lands on
    // it.
    context.wizardPages = {&first, &page, &last};
    context.wizardPageCount = 3;
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget& w) {
        CDialogDriver::Click(first, "btnNext");
        if (onPage)
            onPage(page);
        check(w);
        // Cancelling from the first page ends Execute once the check has been made.
        first.CancelWizard();
    });
    // Registered after the frame's expectation, since the nested dialog appears only from within
    // the frame's handler, through `onPage`.
    if (nested)
        driver.Expect(nested->name, nested->handler);
    (void)frame.Execute(context);
}

// The cipher page of a file-disk wizard.
void ShowCipherPage(const Check& check, const SWizardServices& services, const PageAction& onPage = {},
                    const std::optional<SNestedDialog>& nested = {})
{
    // The cipher factory's instance is created before the cipher page is built.
    ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
    test::CScriptedPkiPageAccess pki;
    TfrmCipherParams page(services, pki);
    WizardContext context;
    context.contextType = FILE_DISK_IMAGE_CONTEXT;
    ShowWizardPage(check, page, context, "硬盘镜像", onPage, nested);
}

// The data-file set page in the wizard frame, a 3000 MB disk split into
// 1 GB volumes, its second row selected.
void ShowFilePartSet(const Check& check)
{
    test::CFakeWizardServices fakes;
    const std::string root = Qvt::test::StateRootPath() + "/";
    // A 1 TB root volume and the test's root marked as a folder, so the 3000 MB disk's control
    // file at that root fits and passes the page's checks.
    fakes.systemInfo.AddVolume(test::ContextPath("/"), uint64_t{1} << 40);
    fakes.systemInfo.SetPathKind(test::ContextPath(root), EPathKind::Folder);
    TfrmNewImageWizard frame;
    frame.SetTitle("硬盘镜像");
    TfrmFilePartSet page(fakes.services);
    TfrmCreatingProgress last(fakes.services);
    WizardContext context;
    context.contextType = FILE_DISK_IMAGE_CONTEXT;
    context.totalImageSize = uint64_t{3000} << 20;
    context.controlFileName = test::ContextPath(root + "安全镜像.QVT");
    context.wizardPages = {&page, &last};
    context.wizardPageCount = 2;
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget& w) {
        auto* group = page.findChild<QGroupBox*>(QStringLiteral("gbEnableSepVolume"));
        group->setFocus();
        // Space on the focused group box ticks its check, which turns on the split into volumes.
        QTest::keyClick(group, Qt::Key_Space);
        auto* volumeSize = page.findChild<QComboBox*>(QStringLiteral("cbbVolumeSize"));
        volumeSize->setCurrentIndex(2);
        // setCurrentIndex alone does not emit `activated`, which Qt sends only for a user's
        // choice, so the signal is emitted by hand for the page to react.
        emit volumeSize->activated(2);
        auto* list = page.findChild<QTreeWidget*>(QStringLiteral("lvFileInfoSet"));
        list->setCurrentItem(list->topLevelItem(1));
        check(w);
        CDialogDriver::Click(page, "btnCancel");
    });
    (void)frame.Execute(context);
}

// The new-data-file dialog on a folder of the test's own with three
// sub-folders.
void ShowNewFilePartParams(const Check& check)
{
    test::CFakeWizardServices fakes;
    const std::string root = Qvt::test::StateRootPath();
    // An 80 GB volume for the fake system to report under the root.
    fakes.systemInfo.AddVolume(test::ContextPath("/"), uint64_t{80} << 30);
    fakes.systemInfo.SetPathKind(test::ContextPath(root), EPathKind::Folder);
    // The three sub-folders are the rows the wait below counts under the current folder.
    for (const char* folder : {"文档", "图片", "备份"})
        std::filesystem::create_directory(root + "/" + folder);
    TfrmNewFilePartParams form(nullptr, fakes.services);
    form.SetFolder(root);
    form.SetAllocateSizeLimit(952);
    auto* tree = form.findChild<QTreeView*>(QStringLiteral("shlShellTree"));
    // Expanding the current folder makes the model load its children. QFileSystemModel loads them
    // in the background, hence the wait.
    tree->expand(tree->currentIndex());
    const auto* folders = static_cast<const QFileSystemModel*>(tree->model());
    // The folders above it (under /tmp) change while others work: the
    // selection is brought back into view.
    form.show();
    // Polls until the three sub-folders are listed and the selected row lies inside the viewport.
    // The row is scrolled to the centre again on each poll.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        tree->scrollTo(tree->currentIndex(), QAbstractItemView::PositionAtCenter);
        return folders->rowCount(tree->currentIndex()) == 3 &&
               tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()));
    }));
    check(form);
}

// The archive progress dialog a third into a build, its second member half
// packed, in the look a skin form gives it: skin `skinId` or the built-in
// look.
void ShowFsProgress(const Check& check, int32_t skinId)
{
    // The skin form is created and its skin applied before the progress form exists, so the
    // progress form is built in that look.
    TfrmSkinEngine skin(CoreSharedBlockCalls(), GetSkinDLLHandle());
    skin.ApplySkin(skinId);
    TfrmFsProgress form;
    form.SetCaption("打包自解密文件 - 年度报告.exe");
    EXPECT_TRUE(form.UpdateProgress(FS_PROGRESS_TEXT, "年度报告 2024.doc", 0, 0).IsntError());
    // One call sets both bars: the member to 50 and the overall progress to 33.
    EXPECT_TRUE(form.UpdateProgress(FS_PROGRESS_MEMBER | FS_PROGRESS_OVERALL, "", 50, 33).IsntError());
    check(form);
    // The built-in theme is restored, so this row's skin does not reach the rows after it.
    Ui::SelectBuiltInTheme();
}

// The wiper page in the wizard frame on a disc image of the test's own,
// or, with `confirmation`, the question Start asks about it.
void ShowImageWiper(const Check& check, bool confirmation)
{
    // 734003200 bytes is 700 × 1048576, a 700 MB disc image.
    const std::string iso = Qvt::test::StateRootPath() + "/光盘镜像.iso";
    std::ofstream(iso).close();
    // An empty file, then resized, so the image takes its size without any data being written.
    std::filesystem::resize_file(iso, 734003200);
    TfrmNewImageWizard frame;
    frame.SetTitle("镜像粉碎向导");
    TfrmImageWiper page;
    TfrmCreatingProgress last;
    WizardContext context;
    context.contextType = WIPE_IMAGE_CONTEXT;
    context.controlFileName = test::ContextPath(iso);
    context.wizardPages = {&page, &last};
    context.wizardPageCount = 2;
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget& w) {
        // With `confirmation`, Start brings up the question, and the check is made in the message
        // box's handler instead of on the page.
        if (confirmation)
            CDialogDriver::Click(page, "btnStart");
        else
            check(w);
        CDialogDriver::Click(page, "btnCancel");
    });
    if (confirmation) {
        // The question is answered No, after which the handler above cancels the page.
        driver.Expect("MessageBox", [&](QWidget& w) {
            check(w);
            CDialogDriver::Click(w, "btnNo");
        });
    }
    (void)frame.Execute(context);
}

const SDialog kDialogs[] = {
    {"frmPassphrase",
     [](const Check& check) {
         TfrmPassphrase form;
         form.SetHint("请输入镜像的访问密码");
         check(form);
     }},
    {"frmPassphrase-key-capslock",
     [](const Check& check) {
         // Caps Lock is forced on only while the form is built and is reset before the check, so
         // the override does not outlive this row.
         Ui::SetCapsLockForTesting(true);
         TfrmPassphrase form;
         const auto record = KeyInfo("张三的签名密钥", "Brennix 智能卡");
         form.SetKeyInfo(record.data());
         form.SetForceReadOnly(true);
         Ui::SetCapsLockForTesting(std::nullopt);
         check(form);
     }},
    {"frmAppBusy",
     [](const Check& check) {
         TfrmAppBusy form;
         check(form);
     }},
    {"frmAppBusy-cancel",
     [](const Check& check) {
         TfrmAppBusy form;
         // Atomic because the user interface thread sets it in the handler while the worker below
         // polls it.
         std::atomic<bool> checked{false};
         CDialogDriver driver;
         driver.Expect("frmAppBusy", [&](QWidget& w) {
             check(w);
             checked = true;
         });
         form.SetMessage("正在检测新版本，请稍候......");
         (void)form.RunThreadModal([&](const std::atomic<bool>&) {
             while (!checked)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             return CErrorState();
         });
     }},
    {"frmAbout",
     [](const Check& check) {
         TfrmAbout form(nullptr);
         check(form);
     }},
    {"frmAutoUpdateMsgBox",
     [](const Check& check) {
         TfrmAutoUpdateMsgBox form;
         check(form);
     }},
    {"frmNewVersionNotify",
     [](const Check& check) {
         TfrmNewVersionNotify form;
         form.SetNews("https://brennix.example/download",
                      "{\\rtf1\\ansi\\ansicpg936 \\'d0\\'c2\\'b0\\'e6 2.10.0.90\\par \\'bf\\'ec\\'cb\\'d9}");
         check(form);
     }},
    {"frmTryAgainWithForce",
     [](const Check& check) {
         TfrmTryAgainWithForce form;
         form.SetMessage(QStringLiteral("弹出设备托盘失败，可能是该设备目前正被操作系统锁定或还有正在使用的文件没有关闭"));
         check(form);
     }},
    {"frmImageDoctor-empty",
     [](const Check& check) {
         TfrmImageDoctor form;
         check(form);
     }},
    {"frmImageDoctor-in-order",
     [](const Check& check) {
         TfrmImageDoctor form;
         form.SetImageName(DoctorImage(false));
         SelectDoctorRow(form, 0);
         check(form);
     }},
    {"frmImageDoctor-file-missing",
     [](const Check& check) {
         TfrmImageDoctor form;
         form.SetImageName(DoctorImage(true));
         SelectDoctorRow(form, 1);
         check(form);
     }},
    {"frmImageDoctor-popup",
     [](const Check& check) {
         TfrmImageDoctor form;
         form.SetImageName(DoctorImage(true));
         form.show();
         SelectDoctorRow(form, 1);
         auto* menu = form.findChild<QMenu*>(QStringLiteral("pmImageDoctor"));
         // The menu pops up at a point inside the form. The menu itself is captured and is hidden
         // again afterwards.
         menu->popup(form.mapToGlobal(QPoint(120, 90)));
         check(*menu);
         menu->hide();
     }},
    {"frmImageDoctor-located",
     [](const Check& check) {
         TfrmImageDoctor form;
         form.SetImageName(DoctorImage(true));
         form.show();
         // The relink's open dialog is passed a check that does nothing, so only the doctor is
         // captured in its located state.
         RelinkMovedRow(form, [](QWidget&) {});
         check(form);
     }},
    {"OpenDialog-locate",
     [](const Check& check) {
         TfrmImageDoctor form;
         form.SetImageName(DoctorImage(true));
         form.show();
         RelinkMovedRow(form, check);
     }},
    {"SaveDialog-save-as",
     [](const Check& check) {
         TfrmImageDoctor form;
         form.SetImageName(DoctorImage(false));
         form.show();
         CDialogDriver driver;
         driver.Expect("SaveDialog", [&](QWidget& w) {
             check(w);
             // Rejecting closes the save dialog without choosing a file.
             static_cast<QDialog&>(w).reject();
         });
         CDialogDriver::Click(form, "btnSaveAs");
     }},
    {"MessageBox-doctor-symptom",
     [](const Check& check) {
         TfrmImageDoctor form;
         form.SetImageName(DoctorImage(true));
         SelectDoctorRow(form, 1);
         ShowModalBox("MessageBox", check, "btnOK", [&] {
             form.findChild<QAction*>(QStringLiteral("pmiShowErrorMsg"))->trigger();
         });
     }},
    {"MessageBox-doctor-save-failed",
     [](const Check& check) {
         TfrmImageDoctor form;
         form.SetImageName(DoctorImage(true));
         form.show();
         RelinkMovedRow(form, [](QWidget&) {});
         // The control file is left readable by its owner only, so Save meets a write failure and
         // its message box appears.
         std::filesystem::permissions(test::StateRootPath() + "/images/disk.QVT", std::filesystem::perms::owner_read);
         ShowModalBox("MessageBox", check, "btnOK", [&] { CDialogDriver::Click(form, "btnSave"); });
     }},
    {"MessageBox-doctor-unreadable",
     [](const Check& check) {
         const QString image = DoctorImage(false);
         // Cut to 100 bytes, so SetImageName meets an unreadable image. The box opens from within
         // SetImageName, which is why that call runs inside ShowModalBox.
         std::filesystem::resize_file(image.toStdString(), 100);
         TfrmImageDoctor form;
         ShowModalBox("MessageBox", check, "btnOK", [&] { form.SetImageName(image); });
     }},
    {"frmFileDeviceImageMain",
     [](const Check& check) {
         // A tree filled from a folder of the test's own, its first folder shown.
         const std::filesystem::path source = std::filesystem::path(Qvt::test::StateRootPath()) / "光盘内容";
         // Relative paths and sizes in bytes. Each file is created empty and then resized, so no
         // data is written.
         const std::pair<const char*, size_t> files[] = {
             {"文档/说明.txt", 1200},       {"文档/年度报告 2024.doc", 356000}, {"图片/照片01.jpg", 2400000},
             {"图片/照片02.jpg", 1800000}, {"音乐/歌曲.mp3", 4100000},          {"readme.txt", 300},
             {"安装程序.exe", 15000000}};
         for (const auto& [name, size] : files) {
             std::filesystem::create_directories((source / name).parent_path());
             std::ofstream(source / name).close();
             std::filesystem::resize_file(source / name, size);
         }
         TfrmFileDeviceImageMain window(false, nullptr);
         window.Model().AddPaths(window.Model().Root(), std::vector<std::string>{source.string()});
         auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("tvImageDirTree"));
         // The first child of the added root, its first folder, is made current.
         tree->setCurrentItem(tree->topLevelItem(0)->child(0));
         check(window);
     }},
    {"ErrorBox", [](const Check& check) { ShowModalBox("MessageBox", check, "btnOK", [] { ShowErrorBox(-99998, 0); }); }},
    {"ErrorBox-wrong-passphrase",
     [](const Check& check) { ShowModalBox("MessageBox", check, "btnOK", [] { ShowErrorBox(-99940, 0); }); }},
    {"frmNewImageWizard", [](const Check& check) { ShowWizard(check, false); }},
    {"frmFilePartSet", ShowFilePartSet},
    {"frmNewFilePartParams", ShowNewFilePartParams},
    {"frmMemDiskImageParams",
     [](const Check& check) {
         test::CFakeWizardServices fakes;
         // 16 GB of total memory for the fakes to report, with a 256 MB disk in the context.
         fakes.systemInfo.totalMemory = uint64_t{16} << 30;
         TfrmMemDiskImageParams page(fakes.services);
         WizardContext context;
         context.contextType = MEM_DISK_IMAGE_CONTEXT;
         context.totalImageSize = uint64_t{256} << 20;
         context.MemDisk.fileSystemType = 2;
         context.MemDisk.isPageableMemory = true;
         ShowWizardPage(check, page, context, "硬盘(内存)镜像");
     }},
    {"frmNewImageWizard-progress", [](const Check& check) { ShowWizard(check, true); }},
    {"frmFsProgress", [](const Check& check) { ShowFsProgress(check, 20000); }},
    {"frmFsProgress-builtin", [](const Check& check) { ShowFsProgress(check, kBuiltInSkinId); }},
    {"frmImageWiper", [](const Check& check) { ShowImageWiper(check, false); }},
    {"MessageBox-wipe-confirmation", [](const Check& check) { ShowImageWiper(check, true); }},
    {"frmEncryptType",
     [](const Check& check) {
         test::CFakeWizardServices fakes;
         CDynHalvornHelper helper;
         TfrmEncryptType page(fakes.services);
         WizardContext context;
         context.contextType = FILE_DISK_IMAGE_CONTEXT;
         context.pkiHelper = &helper;
         context.trueIfUsePubKey = true;
         ShowWizardPage(check, page, context, "硬盘镜像");
     }},
    {"frmPickPublicKey",
     [](const Check& check) {
         // Three keys, one of them with a Chinese name, the second row
         // chosen before.
         test::CFakeWizardServices fakes;
         test::CScriptedPkiPageAccess pki;
         // An identifier that is all zero except for its first byte. It is given to the second key
         // and copied into the context below, so that key's row starts chosen.
         std::vector<uint8_t> b(kPublicKeyIdSize, 0);
         b[0] = 0x0B;
         const std::vector<SPubKeyInfo> keys{
             test::KeyRecord({0x0A}, "公司签名密钥", 2048, "卡一"), test::KeyRecord(b, "Key B", 1024, "Card 2"),
             test::KeyRecord({0x0C}, "Backup", 4096, "证书存储区")};
         // Two answers to the key enumeration: the first reports three keys with no records, the
         // second hands over the three records.
         pki.enumAnswers = {{kHalvornOk, 3, {}}, {kHalvornOk, 3, keys}};
         CDynHalvornHelper helper;
         TfrmPickPublicKey page(fakes.services, pki);
         WizardContext context;
         context.contextType = FILE_DISK_IMAGE_CONTEXT;
         context.pkiHelper = &helper;
         context.trueIfUsePubKey = true;
         std::copy(b.begin(), b.end(), context.publicKeyId.begin());
         ShowWizardPage(check, page, context, "硬盘镜像");
     }},
    {"frmCipherParams",
     [](const Check& check) {
         test::CFakeWizardServices fakes;
         ShowCipherPage(check, fakes.services);
     }},
    {"frmCipherParams-rc6-warning",
     [](const Check& check) {
         test::CFakeWizardServices fakes;
         CUiMessageBoxes messageBoxes;
         // Real message boxes replace the fakes' ones, so the RC6 warning is a real MessageBox
         // that the driver can meet and answer.
         const SWizardServices services{fakes.invoker, messageBoxes, fakes.help, fakes.clock, fakes.systemInfo};
         // Next with RC6, the last entry, selected.
         const PageAction chooseRc6 = [](QWidget& page) {
             QWidget* ciphers = CDialogDriver::Find(page, "cbbCipherAlgorithm");
             ciphers->setFocus();
             QTest::keyClick(ciphers, Qt::Key_End);
             CDialogDriver::Click(page, "btnNext");
         };
         // The page itself gets an empty check. The nested MessageBox receives the real check and
         // is answered No.
         ShowCipherPage([](QWidget&) {}, services, chooseRc6, SNestedDialog{"MessageBox", [&](QWidget& w) {
                                                                   check(w);
                                                                   CDialogDriver::Click(w, "btnNo");
                                                               }});
     }},
    {"frmConfirmPassphrase",
     [](const Check& check) {
         test::CFakeWizardServices fakes;
         TfrmConfirmPassphrase page(fakes.services);
         WizardContext context;
         context.contextType = FILE_DISK_IMAGE_CONTEXT;
         context.FileDevice.cipherAlgorithm = AES_ALGORITHM;
         ShowWizardPage(check, page, context, "硬盘镜像", [](QWidget& shown) {
             // The two entries differ, so the page is captured with unequal passphrases typed.
             CDialogDriver::Type(shown, "edtPassphrase", QStringLiteral("密码ok"));
             CDialogDriver::Type(shown, "edtPassphrase2", QStringLiteral("密码"));
         });
     }},
    {"frmFileDiskImageParams",
     [](const Check& check) {
         test::CFakeWizardServices fakes;
         TfrmFileDiskImageParams page(fakes.services);
         WizardContext context;
         context.contextType = FILE_DISK_IMAGE_CONTEXT;
         context.totalImageSize = 104857600;
         context.FileDisk.fileSystemType = 2;
         ShowWizardPage(check, page, context, "硬盘镜像");
     }},
    {"frmCompressParams",
     [](const Check& check) {
         ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError());
         test::CFakeWizardServices fakes;
         TfrmCompressParams page(fakes.services);
         WizardContext context;
         context.contextType = FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
         ShowWizardPage(check, page, context, "光盘镜像");
     }},
    {"frmNewPassphrase",
     [](const Check& check) {
         TfrmNewPassphrase dialog;
         CDialogDriver driver;
         driver.Expect("frmNewPassphrase", [&](QWidget& w) {
             CDialogDriver::Type(w, "edtPassphrase", QStringLiteral("abcd1234"));
             CDialogDriver::Type(w, "edtPassphrase2", QStringLiteral("abcd1234"));
             check(w);
             CDialogDriver::Click(w, "btnCancel");
         });
         (void)dialog.Execute();
     }},
    {"frmHelp",
     [](const Check& check) {
         std::string folder;
         // The help folder is turned into its Windows form, and the topic path inside it is
         // appended with "::".
         ASSERT_TRUE(Text::WindowsPathFromHost(QVT_HELP_DIR, folder).IsntError());
         Ui::HtmlHelpA((folder + "::/Intro/Intro.htm").c_str(), Ui::HH_DISPLAY_TOPIC, 0);
         check(*Ui::HelpWindow());
         // All help windows are closed again, so none stays open for later rows.
         Ui::HtmlHelpA(nullptr, Ui::HH_CLOSE_ALL, 0);
     }},
};

class Screenshots : public ::testing::TestWithParam<SDialog> {
protected:
    // Makes sure the test application exists before any row builds its dialog.
    Screenshots() { Ui::test::TestApplication(); }
};

TEST_P(Screenshots, RenderWithEveryGlyphAndNoCutText)
{
    const SDialog& dialog = GetParam();
    QDir().mkpath(QStringLiteral(QVT_SCREENSHOT_DIR));
    const QString png = QStringLiteral(QVT_SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(dialog.name));
    bool checked = false;
    // GrabAndCheck writes the PNG and returns one text per problem found. Each text becomes a
    // separate failure, so every missing glyph or cut text is reported.
    dialog.show([&](QWidget& window) {
        for (const std::string& problem : Ui::test::GrabAndCheck(window, png))
            ADD_FAILURE() << problem;
        checked = true;
    });
    // Fails a row whose dialog never reached the check, for example a modal dialog the driver
    // never met.
    EXPECT_TRUE(checked);
    EXPECT_TRUE(std::filesystem::is_regular_file(png.toStdString()));
}

// Test names may hold only letters, digits and underscores, so each '-' becomes '_'. For example,
// "frmImageDoctor-in-order" runs as frmImageDoctor_in_order, while its PNG keeps the hyphens.
INSTANTIATE_TEST_SUITE_P(CoreDialogs, Screenshots, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<SDialog>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace Qvt::Core
