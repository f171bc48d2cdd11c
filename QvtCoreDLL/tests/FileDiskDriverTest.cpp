// The file-disk wizard beside the real driver: the export, found in the
// core library by its exported name, is answered page by page as a user
// would (a 20 MB FAT16 disk, AES-CBC, in two data files of 10 MB), its
// files are written in the test's folder, and the new image is mounted on a
// disk unit of the driver host program, with its passphrase or with the PIN
// of Key A on the public-key library's SoftHSM2 tokens. What the unit then
// holds is read and written through its drive letter with the sg shim and
// judged by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <dlfcn.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "External/Halvorn/tests/TokenFixture.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/Ui/HalvornCallback.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/tests/FatOracle.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;
using RunNewFileDiskWizard = CErrorState* (*)(CErrorState*, char*, uint32_t, CDynHalvornHelper*);

constexpr uint64_t kDiskSize = 20 * 1048576;
constexpr const char* kControlFile = "disk.QVT";
// The wizard's pages, in its order.
constexpr const char* kPages[] = {"frmFileDiskImageParams", "frmEncryptType",       "frmPickPublicKey",
                                  "frmCipherParams",        "frmConfirmPassphrase", "frmFilePartSet",
                                  "frmCreatingProgress"};

std::vector<char> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

template <typename T>
T* Control(QWidget& page, const char* name)
{
    auto* control = qobject_cast<T*>(CDialogDriver::Find(page, name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

class FileDiskDriver : public test::DriverHostTest {
protected:
    // Runs the wizard through the library's export with `helper` (none: no
    // public keys to offer) and answers each page it shows: 20 MB with
    // FAT16; the public key Key A with a helper, else the passphrase; AES in
    // CBC mode; the control file in the test's folder with two data files of
    // 10 MB beside it; Finish. The pages, in the order shown.
    std::vector<std::string> RunWizard(CDynHalvornHelper* helper)
    {
        const auto run =
            reinterpret_cast<RunNewFileDiskWizard>(dlsym(RTLD_DEFAULT, "_1A4BEFFDA6DE449EA1C9B30C689BF01829AEC236_"));
        EXPECT_NE(run, nullptr);
        if (run == nullptr)
            return {};
        std::vector<std::string> shown;
        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            for (size_t step = 0; step < 8; ++step) {
                QWidget* page = nullptr;
                for (const char* name : kPages)
                    if (QWidget* candidate = frame.findChild<QWidget*>(QLatin1String(name)); candidate->isVisible())
                        page = candidate;
                ASSERT_NE(page, nullptr) << "no page after " << testing::PrintToString(shown);
                shown.push_back(page->objectName().toStdString());
                if (!AnswerPage(driver, *page))
                    return;
            }
            ADD_FAILURE() << "the wizard did not end: " << testing::PrintToString(shown);
        });
        // The key page's list searches the tokens under the busy dialog.
        if (helper != nullptr)
            driver.Expect("frmAppBusy", [](QWidget&) {});
        char path[260] = {};
        CErrorState error(1, 1);
        run(&error, path, sizeof path, helper);
        EXPECT_EQ(error, CErrorState());
        EXPECT_EQ(driver.Pending(), 0u);
        EXPECT_EQ(path, StoredPath(kControlFile));
        return shown;
    }

    // Answers one page and leaves it; false once the wizard is finished.
    bool AnswerPage(CDialogDriver& driver, QWidget& page)
    {
        const QString name = page.objectName();
        if (name == QLatin1String("frmFileDiskImageParams")) {
            auto* size = Control<QSpinBox>(page, "cseFileDiskSize");
            size->setFocus();
            size->selectAll();
            QTest::keyClicks(size, QString::number(kDiskSize >> 20));
            CDialogDriver::Click(page, "rgFileSystem1"); // FAT16
        } else if (name == QLatin1String("frmEncryptType")) {
            CDialogDriver::Click(page, mPublicKey ? "rbtnPubKey" : "rbtnPassword");
        } else if (name == QLatin1String("frmPickPublicKey")) {
            auto* keys = Control<QTreeWidget>(page, "lvPubKeyList");
            const QList<QTreeWidgetItem*> keyA = keys->findItems(QStringLiteral("Key A"), Qt::MatchExactly, 0);
            EXPECT_EQ(keyA.size(), 1);
            if (!keyA.isEmpty())
                keys->setCurrentItem(keyA.front());
        } else if (name == QLatin1String("frmCipherParams")) {
            auto* ciphers = Control<QComboBox>(page, "cbbCipherAlgorithm");
            ciphers->setCurrentIndex(ciphers->findData(AES_ALGORITHM));
            auto* modes = Control<QComboBox>(page, "cbbCipherMode");
            modes->setCurrentIndex(modes->findData(CBC_MODE));
        } else if (name == QLatin1String("frmConfirmPassphrase")) {
            CDialogDriver::Type(page, "edtPassphrase", QString::fromUtf8(test::kDriverHostPassphrase));
            CDialogDriver::Type(page, "edtPassphrase2", QString::fromUtf8(test::kDriverHostPassphrase));
        } else if (name == QLatin1String("frmFilePartSet")) {
            Control<QLineEdit>(page, "edtControlFileName")->clear();
            CDialogDriver::Type(page, "edtControlFileName", QString::fromStdString(HostPath(kControlFile).string()));
            auto* split = Control<QGroupBox>(page, "gbEnableSepVolume");
            split->setFocus();
            QTest::keyClick(split, Qt::Key_Space);
            for (int part = 0; part < 2; ++part) {
                driver.Expect("frmNewFilePartParams", [](QWidget& dialog) {
                    Control<QSpinBox>(dialog, "sedtAllocateSizeMB")->setValue(static_cast<int>(kDiskSize >> 21));
                    CDialogDriver::Click(dialog, "btnOK");
                });
                CDialogDriver::Click(page, "btnAddNewFileInfo");
            }
        } else if (name == QLatin1String("frmCreatingProgress")) {
            // The run ended while the page came up.
            CDialogDriver::Click(page, "btnFinish");
            return false;
        } else {
            ADD_FAILURE() << "an unexpected page " << name.toStdString();
            CDialogDriver::Click(page, "btnCancel");
            return false;
        }
        CDialogDriver::Click(page, "btnNext");
        return !page.isVisible();
    }

    // The disk the wizard made, mounted by `mount`: a FAT16 volume that
    // fsck.fat accepts; a file written to it through the unit is read back
    // by mtype after an unmount and a second mount, and lies in no file of
    // the image in plain.
    void ExpectASoundDisk(const std::function<CErrorState(QvtUnitAddress)>& mount)
    {
        for (const char* name : {"disk.000", "disk.001"})
            EXPECT_EQ(std::filesystem::file_size(HostPath(name)), kDiskSize / 2) << name;
        QvtUnitAddress unit = 0;
        ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
        ASSERT_EQ(mount(unit), CErrorState());
        const char letter = DriveLetter(unit);
        ASSERT_NE(letter, 0);
        const std::filesystem::path first = Root() / "first.img";
        ASSERT_NO_FATAL_FAILURE(Dump(letter, first, 512));
        ASSERT_EQ(std::filesystem::file_size(first), kDiskSize);
        FatData layout;
        ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, kDiskSize / 512, layout));
        EXPECT_TRUE(test::FsckAccepts(first.string(), layout));

        const std::string note = WriteNote();
        const std::filesystem::path written = Root() / "written.img";
        ASSERT_NO_FATAL_FAILURE(CopyIntoUnit(letter, written, Root() / "note.txt", "NOTE.TXT"));
        Unmount(unit);

        ASSERT_EQ(mount(unit), CErrorState());
        const std::filesystem::path reread = Root() / "reread.img";
        ASSERT_NO_FATAL_FAILURE(Dump(DriveLetter(unit), reread, 512));
        Unmount(unit);
        EXPECT_TRUE(ReadAll(reread) == ReadAll(written)) << "the remounted unit serves other sectors than were written";
        EXPECT_TRUE(test::FsckAccepts(reread.string(), layout));
        ExpectNote(reread, note);
        ExpectStoredOnlyEncrypted({"disk.000", "disk.001", kControlFile}, note);
    }

    bool mPublicKey = false;
};

TEST_F(FileDiskDriver, APassphraseDiskFromTheWizardMountsAndKeepsAFileAcrossARemount)
{
    const std::vector<std::string> pages = RunWizard(nullptr);
    EXPECT_EQ(pages, (std::vector<std::string>{"frmFileDiskImageParams", "frmEncryptType", "frmCipherParams",
                                               "frmConfirmPassphrase", "frmFilePartSet", "frmCreatingProgress"}));
    ExpectASoundDisk([this](QvtUnitAddress unit) { return MountWithPassphrase(unit, kControlFile); });
}

TEST_F(FileDiskDriver, APublicKeyDiskFromTheWizardMountsWithTheKeysPin)
{
    // The host's callback and holder, as the console makes them; the
    // library finds the tokens through the module setting.
    const Halvorn::test::CTokenFixture tokens;
    const std::string module = Halvorn::test::WindowsPath(Halvorn::test::kSoftHsmModule);
    Win32::HKEY key = nullptr;
    ASSERT_EQ(Win32::RegCreateKeyExA(Win32::HKEY_CURRENT_USER, kQvtProductKey, 0, nullptr, 0, Win32::KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr),
              Win32::ERROR_SUCCESS);
    ASSERT_EQ(Win32::RegSetValueExA(key, "PKCS11DLL", 0, Win32::REG_SZ,
                                    reinterpret_cast<const Win32::BYTE*>(module.c_str()),
                                    static_cast<Win32::DWORD>(module.size() + 1)),
              Win32::ERROR_SUCCESS);
    Win32::RegCloseKey(key);
    CDynHalvornCallback* callback = nullptr;
    CErrorState error(1, 1);
    ASSERT_EQ(*QvtCreateHalvornCallback(&error, &callback), CErrorState());
    {
        CDynHalvornHelper helper;
        helper.SetLibraryPath(Halvorn::test::WindowsPath(HALVORN_LIBRARY));
        helper.SetCallback(callback);

        mPublicKey = true;
        const std::vector<std::string> pages = RunWizard(&helper);
        EXPECT_EQ(pages, (std::vector<std::string>{"frmFileDiskImageParams", "frmEncryptType", "frmPickPublicKey",
                                                   "frmCipherParams", "frmFilePartSet", "frmCreatingProgress"}));
        ExpectASoundDisk([&](QvtUnitAddress unit) {
            CDialogDriver prompt;
            prompt.Expect("frmPassphrase", [](QWidget& w) {
                CDialogDriver::Type(w, "edtPassphrase", QStringLiteral("1234"));
                CDialogDriver::Click(w, "btnOK");
            });
            CErrorState mounted(1, 1);
            QvtMountImage(&mounted, mDriver, mMutex, &unit, StoredPath(kControlFile).c_str(), &helper, nullptr);
            EXPECT_EQ(prompt.Pending(), 0u) << "the PIN prompt was not shown";
            return mounted;
        });
    }
    ASSERT_EQ(*QvtFreeHalvornCallback(&error, callback), CErrorState());
}

} // namespace
} // namespace Qvt::Core
