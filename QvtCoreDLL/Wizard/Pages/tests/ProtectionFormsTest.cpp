// The protection and compression pages and the new-passphrase dialog on
// screen (offscreen): each form's controls reach its logic and show what
// it decides, as the user types, picks and clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <string>
#include <vector>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/PasswordEdit.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Wizard/Pages/CipherParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/CompressParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/ConfirmPassphraseForm.h"
#include "QvtCoreDLL/Wizard/Pages/EncryptTypeForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Pages/NewPassphraseForm.h"
#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// Finds the named child and casts it to Control. A missing control, or one of another type, gives
// null plus a failure naming it.
template <typename Control>
Control* Get(QWidget& form, const char* name)
{
    auto* control = dynamic_cast<Control*>(CDialogDriver::Find(form, name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// A missing control reads as disabled instead of failing the test.
bool Enabled(QWidget& form, const char* name)
{
    QWidget* control = CDialogDriver::Find(form, name);
    return control != nullptr && control->isEnabled();
}

// The ids the box's entries carry.
std::vector<int> Ids(QComboBox* box)
{
    // Item data is read as an int; an entry that carries no data reads as 0.
    std::vector<int> ids;
    for (int i = 0; i < box->count(); ++i)
        ids.push_back(box->itemData(i).toInt());
    return ids;
}

// Copies the secret byte by byte, so it can be compared with the expected bytes.
std::string Plain(const CSecureString& secret)
{
    std::string plain;
    for (uint32_t i = 0; i < secret.Length(); ++i)
        plain += secret.GetAt(static_cast<CSecureString::LONG>(i));
    return plain;
}

class ProtectionForms : public ::testing::Test {
protected:
    ProtectionForms()
    {
        // Every test runs with the test application and both factories set up before its body
        // builds any form.
        Ui::test::TestApplication();
        EXPECT_TRUE(CCipherFactory::CreateInstance().IsntError());
        EXPECT_TRUE(CCompressFactory::CreateInstance().IsntError());
    }

    // Runs a wizard of a first page, `page` and a last page on screen;
    // `user` acts on `page` once it is shown, then the wizard is cancelled.
    void RunWizard(TWizardPageForm& page, WizardContext& context, uint8_t contextType,
                   const std::function<void()>& user)
    {
        // The frame and both flanking pages are locals that outlive Execute. The driver's script
        // is registered before Execute and acts from inside it.
        TfrmNewImageWizard frame;
        TWizardPageForm first("frmFirst", QStringLiteral("第一页"), mFakes.services);
        TWizardPageForm last("frmLast", QStringLiteral("最后一页"), mFakes.services);
        context.contextType = contextType;
        context.wizardPages = {&first, &page, &last};
        context.wizardPageCount = 3;
        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget&) {
            // Next on the first page must show `page`; if it does not, the ASSERT ends the script
            // before the user acts.
            CDialogDriver::Click(first, "btnNext");
            ASSERT_TRUE(page.isVisible());
            user();
            // Cancelling from the first page closes the wizard, so Execute returns.
            first.CancelWizard();
        });
        (void)frame.Execute(context);
    }

    // Fake services whose message boxes each test scripts and then checks through Pending.
    test::CFakeWizardServices mFakes;
    // Scripted public-key answers for the cipher page; no test here scripts them.
    test::CScriptedPkiPageAccess mPki;
};

TEST_F(ProtectionForms, TheEncryptionTypePageShowsAndStoresTheChoice)
{
    CDynHalvornHelper helper;
    // The test runs once with a helper and once without, and trueIfUsePubKey follows that choice.
    // The page therefore starts on the public-key choice only when a helper exists.
    for (CDynHalvornHelper* holder : {&helper, static_cast<CDynHalvornHelper*>(nullptr)}) {
        SCOPED_TRACE(holder != nullptr ? "with a holder" : "without");
        TfrmEncryptType page(mFakes.services);
        WizardContext context;
        context.pkiHelper = holder;
        context.trueIfUsePubKey = holder != nullptr;
        RunWizard(page, context, FILE_DISK_IMAGE_CONTEXT, [&] {
            auto* publicKey = Get<QRadioButton>(page, "rbtnPubKey");
            auto* passphrase = Get<QRadioButton>(page, "rbtnPassword");
            EXPECT_EQ(publicKey->isChecked(), holder != nullptr);
            // Without a helper, the public-key radio is disabled as well as unchecked.
            EXPECT_EQ(publicKey->isEnabled(), holder != nullptr);
            EXPECT_EQ(passphrase->isChecked(), holder == nullptr);
            EXPECT_TRUE(Enabled(page, "btnPrior"));
            EXPECT_TRUE(Enabled(page, "btnNext"));
            // The click lands 8 pixels in from the left, at mid-height, on the radio's own area,
            // so it counts as a press of this button.
            QTest::mouseClick(passphrase, Qt::LeftButton, {}, QPoint(8, passphrase->height() / 2));
            EXPECT_FALSE(publicKey->isChecked());
            CDialogDriver::Click(page, "btnNext");
            EXPECT_FALSE(page.isVisible());
            // Next stores the passphrase choice as trueIfUsePubKey = false.
            EXPECT_FALSE(context.trueIfUsePubKey);
        });
    }
}

TEST_F(ProtectionForms, TheCipherPageShowsTheEntriesAndAsksBeforeRc6)
{
    TfrmCipherParams page(mFakes.services, mPki);
    WizardContext context;
    // The warning is scripted once, answered No. A Pending count of 0 after the run shows that it
    // was asked.
    mFakes.messageBoxes.Expect(
        {"RC6在本系统中只使用32位有效密钥，可被穷举破解，新建的镜像不安全。建议使用AES。是否仍然使用RC6?", "警告",
         Ui::MB_YESNO | Ui::MB_ICONWARNING | Ui::MB_DEFBUTTON2},
        Ui::IDNO);
    RunWizard(page, context, FILE_DISK_IMAGE_CONTEXT, [&] {
        auto* ciphers = Get<QComboBox>(page, "cbbCipherAlgorithm");
        auto* modes = Get<QComboBox>(page, "cbbCipherMode");
        // The page lists ten cipher ids, 0 to 9, and four mode ids, and it opens on AES in CFB
        // mode.
        EXPECT_EQ(Ids(ciphers), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(Ids(modes), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(ciphers->currentText(), QStringLiteral("AES加密算法"));
        EXPECT_EQ(modes->currentText(), QStringLiteral("CFB加密模式"));
        EXPECT_TRUE(Enabled(page, "cbbCipherMode"));
        EXPECT_TRUE(Enabled(page, "lblCipherMode"));
        EXPECT_TRUE(Enabled(page, "btnNext"));

        // The user's keys: the first entry, no encryption.
        ciphers->setFocus();
        // Home picks the first entry, no encryption. The mode box and its label are disabled,
        // while Next stays enabled.
        QTest::keyClick(ciphers, Qt::Key_Home);
        EXPECT_EQ(ciphers->currentText(), QStringLiteral("无算法(将不加密)"));
        EXPECT_FALSE(Enabled(page, "cbbCipherMode"));
        EXPECT_FALSE(Enabled(page, "lblCipherMode"));
        EXPECT_TRUE(Enabled(page, "btnNext"));

        // The last entry, RC6: No keeps the page and the selection.
        QTest::keyClick(ciphers, Qt::Key_End);
        EXPECT_EQ(ciphers->currentText(), QStringLiteral("RC6加密算法(弱: 32位密钥)"));
        EXPECT_TRUE(Enabled(page, "cbbCipherMode"));
        // Next on RC6 shows the warning. Answering No keeps the page and the RC6 selection (id 9),
        // and it leaves cipherAlgorithm at 0.
        CDialogDriver::Click(page, "btnNext");
        EXPECT_TRUE(page.isVisible());
        EXPECT_EQ(ciphers->currentData().toInt(), 9);
        EXPECT_EQ(context.FileDevice.cipherAlgorithm, 0u);
    });
    EXPECT_EQ(mFakes.messageBoxes.Pending(), 0u);
}

TEST_F(ProtectionForms, ThePassphrasePageTakesWhatIsTypedTwice)
{
    TfrmConfirmPassphrase page(mFakes.services);
    WizardContext context;
    // A passphrase cipher is set, so the page is shown instead of skipped.
    context.FileDevice.cipherAlgorithm = AES_ALGORITHM;
    RunWizard(page, context, FILE_DISK_IMAGE_CONTEXT, [&] {
        auto* quality = Get<QProgressBar>(page, "pgbPassphraseQuality");
        EXPECT_FALSE(Enabled(page, "btnNext"));
        CDialogDriver::Type(page, "edtPassphrase", QStringLiteral("密码ok"));
        EXPECT_EQ(quality->value(), 33); // 6 bytes of two classes, 128 + 26: 43 bits
        EXPECT_FALSE(Enabled(page, "btnNext"));
        CDialogDriver::Type(page, "edtPassphrase2", QStringLiteral("密码ok"));
        EXPECT_EQ(quality->value(), 33);
        EXPECT_TRUE(Enabled(page, "btnNext"));
        // After Next, the context holds the text as bytes: four for the two Chinese characters and
        // two for "ok". Both edits and the meter are reset.
        CDialogDriver::Click(page, "btnNext");
        EXPECT_FALSE(page.isVisible());
        EXPECT_EQ(Plain(context.adminPassphrase), "\xC3\xDC\xC2\xEBok");
        EXPECT_EQ(Get<Ui::CPasswordEdit>(page, "edtPassphrase")->Length(), 0);
        EXPECT_EQ(Get<Ui::CPasswordEdit>(page, "edtPassphrase2")->Length(), 0);
        EXPECT_EQ(quality->value(), 0);
    });
}

TEST_F(ProtectionForms, TheCompressionPageShowsAndStoresTheChoice)
{
    TfrmCompressParams page(mFakes.services);
    WizardContext context;
    // Level 4 is preset; choosing no compression keeps it instead of resetting it.
    context.FileDevice.compressLevel = 4;
    RunWizard(page, context, FILE_CDROM_IMAGE_CONTEXT, [&] {
        auto* compressors = Get<QComboBox>(page, "cbbCompressAlgorithm");
        auto* levels = Get<QComboBox>(page, "cbbCompressLevel");
        EXPECT_EQ(Ids(compressors), (std::vector<int>{0, 1}));
        EXPECT_EQ(Ids(levels), (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(compressors->currentText(), QStringLiteral("ZIP压缩算法"));
        EXPECT_EQ(levels->currentText(), QStringLiteral("标准压缩级别"));
        compressors->setFocus();
        // Up from ZIP reaches the entry before it, no compression, and the level box and its label
        // are disabled.
        QTest::keyClick(compressors, Qt::Key_Up);
        EXPECT_EQ(compressors->currentText(), QStringLiteral("无算法(将不压缩)"));
        EXPECT_FALSE(Enabled(page, "cbbCompressLevel"));
        EXPECT_FALSE(Enabled(page, "lblCompressLevel"));
        CDialogDriver::Click(page, "btnNext");
        EXPECT_FALSE(page.isVisible());
        EXPECT_EQ(context.FileDevice.compressAlgorithm, 0u);
        EXPECT_EQ(context.FileDevice.compressLevel, 4u);
    });
}

TEST_F(ProtectionForms, TheNewPassphraseDialogKeepsThePassphraseOnlyAfterOk)
{
    // OK is tried first and then Cancel, each with a new dialog.
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "OK" : "Cancel");
        TfrmNewPassphrase dialog;
        CDialogDriver driver;
        driver.Expect("frmNewPassphrase", [&](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("请输入密码"));
            EXPECT_EQ(w.size(), QSize(384, 154));
            EXPECT_FALSE(Enabled(w, "btnOk"));
            CDialogDriver::Type(w, "edtPassphrase", QStringLiteral("abcd"));
            // "abc" against "abcd" keeps OK disabled. Typing "d" into the second edit appends it,
            // making "abcd", and enables OK.
            CDialogDriver::Type(w, "edtPassphrase2", QStringLiteral("abc"));
            EXPECT_FALSE(Enabled(w, "btnOk"));
            CDialogDriver::Type(w, "edtPassphrase2", QStringLiteral("d"));
            EXPECT_TRUE(Enabled(w, "btnOk"));
            // 14 is the meter value for four small letters.
            EXPECT_EQ(Get<QProgressBar>(w, "pgbPassphraseQuality")->value(), 14);
            CDialogDriver::Click(w, confirm ? "btnOk" : "btnCancel");
        });
        // OK returns true and keeps the passphrase and both edits. Cancel returns false and
        // empties all three.
        EXPECT_EQ(dialog.Execute(), confirm);
        EXPECT_EQ(Plain(dialog.Passphrase()), confirm ? "abcd" : "");
        EXPECT_EQ(Get<Ui::CPasswordEdit>(dialog, "edtPassphrase")->Length(), confirm ? 4 : 0);
        EXPECT_EQ(Get<Ui::CPasswordEdit>(dialog, "edtPassphrase2")->Length(), confirm ? 4 : 0);
    }
}

} // namespace
} // namespace Qvt
