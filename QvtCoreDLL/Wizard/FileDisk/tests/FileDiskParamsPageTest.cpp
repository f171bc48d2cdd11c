// The file-disk wizard's parameter page, headless: the size and file system
// a new wizard shows, the choice that follows the size as the user types
// it, the refusal of a size the chosen FAT kind cannot hold, what Next
// stores and what Prior brings back; and the pages the wizard shows for
// each protection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskParamsPresenter.h"
#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

using test::SProtectionWizard;

// Item indices as the view numbers them, so a test can set or check `selected` directly.
constexpr int kFat12 = 0, kFat16 = 1, kFat32 = 2, kNone = 3;

// The one message box Next may show. A case that expects a refusal scripts it to answer IDOK, so
// the refusal path runs without a person.
const test::CScriptedMessageBoxes::SBox kRefusal{
    "所选文件系统不支持设定的镜像大小,请重新设定.\n详细信息请按帮助按钮查阅帮助信息.", "设置错误",
    Ui::MB_OK | Ui::MB_ICONINFORMATION};

// The page serves both as the wizard page and as the presenter's view. The presenter's constructor
// only stores its three references, so handing it `*this` before the page is fully built calls
// nothing on it.
class CHeadlessFileDiskParamsPage final : public CWizardPage, public IFileDiskParamsView {
public:
    explicit CHeadlessFileDiskParamsPage(IMessageBoxes& boxes) : mPresenter(*this, *this, boxes) {}

    std::string Caption() const override { return "设置文件硬盘参数"; }
    void InitializeThisPage() override
    {
        CWizardPage::InitializeThisPage();
        // The presenter then shows what the context stores, which on a Prior overrides whatever
        // the size alone would choose.
        mPresenter.InitializeThisPage();
    }

    // Writing the field calls no presenter method, which keeps the interface's rule that showing a
    // size does not pass through SizeEdited.
    void ShowSize(uint32_t sizeMB) override { size = sizeMB; }
    uint32_t SizeMB() const override { return size; }
    void FocusSize() override { ++sizeFocused; }
    void SelectFileSystem(int item) override { selected = item; }
    int SelectedFileSystem() const override { return selected; }
    void EnableButtons(bool prior, bool next) override
    {
        priorEnabled = prior;
        nextEnabled = next;
    }

    // The user types `digits` into the emptied size box, one key at a time.
    void TypeSize(const std::string& digits)
    {
        // An emptied box reads as 0, the value SizeMB gives for text that is no whole number.
        size = 0;
        for (const char digit : digits) {
            // Each key appends a digit and calls SizeEdited, so "300" passes through 3 and 30
            // before 300, and only the last call decides the selection the tests check. Nine
            // nines, 999999999, still fits below 2^32.
            size = size * 10 + static_cast<uint32_t>(digit - '0');
            mPresenter.SizeEdited();
        }
    }
    void ClickNext()
    {
        // On failure the assertion returns from ClickNext before btnNextClick, as a disabled
        // button would take no click.
        ASSERT_TRUE(nextEnabled) << "btnNext is disabled";
        mPresenter.btnNextClick();
    }

    uint32_t size = 0;
    int sizeFocused = 0;
    // -1 is the view's "nothing selected"; nextEnabled starts false and priorEnabled true, so the
    // tests can only see the opposite values if the presenter set them.
    int selected = -1;
    bool priorEnabled = true;
    bool nextEnabled = false;

private:
    FileDiskParamsPresenter mPresenter;
};

// The protection pages' wizard with the parameter page in front.
struct SFileDiskWizard : SProtectionWizard {
    explicit SFileDiskWizard(CDynHalvornHelper* helper = nullptr) : SProtectionWizard(helper)
    {
        // 100 MB in bytes (100 × 1048576) with stored file system 2, which the presenter shows as
        // kFat16.
        context.totalImageSize = 104857600;
        context.FileDisk.fileSystemType = 2;
        // Puts the parameter page in front of the protection pages. `params` is already built
        // here, because members are constructed before the constructor body runs.
        context.wizardPages[0] = &params;
    }
    // The base class, and with it `fakes`, is constructed before this member, so the message boxes
    // it binds to already exist.
    CHeadlessFileDiskParamsPage params{fakes.messageBoxes};
};

class FileDiskParamsPage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError()); }
    CDynHalvornHelper mHelper; // never called: the library is scripted
};

TEST_F(FileDiskParamsPage, ANewWizardShowsOneHundredMBWithFat16AndNextEnabled)
{
    SFileDiskWizard wizard;
    wizard.Run([&] {
        EXPECT_EQ(wizard.Visible(), &wizard.params);
        EXPECT_EQ(wizard.params.size, 100u);
        // Stored value 2 maps to item 1, FAT16. Next is on because an item is selected and a page
        // follows; Prior is off because no page lies before.
        EXPECT_EQ(wizard.params.selected, kFat16);
        EXPECT_TRUE(wizard.params.nextEnabled);
        EXPECT_FALSE(wizard.params.priorEnabled);
        wizard.params.CancelWizard();
    });
}

TEST_F(FileDiskParamsPage, TheChoiceFollowsTheTypedSizeToTheLargestFatKindThatHoldsIt)
{
    const struct {
        std::string typed;
        int selected;
    } cases[] = {
        {"300", kFat32}, {"5000", kNone}, {"5", kFat16}, {"1", kFat12}, {"8", kFat16},
        {"4095", kFat32}, {"4096", kNone}, {"260", kFat32}, {"259", kFat16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh wizard for each case, so no earlier case's stored values or selection carry
        // over.
        SFileDiskWizard wizard;
        wizard.Run([&] {
            wizard.params.TypeSize(c.typed);
            EXPECT_EQ(wizard.params.selected, c.selected);
            // Even kNone is a selected item, so Next stays enabled.
            EXPECT_TRUE(wizard.params.nextEnabled);
            wizard.params.CancelWizard();
        });
    }
}

TEST_F(FileDiskParamsPage, NextRefusesASizeTheChosenFatKindCannotHoldAndStoresAnyOther)
{
    const struct {
        const char* name;
        std::string typed;
        int chosen;
        bool refused;
        uint64_t storedSize;
        uint32_t storedFileSystem;
    } cases[] = {
        {"100 MB with FAT32", "100", kFat32, true, 0, 0},
        {"100 MB with FAT12", "100", kFat12, true, 0, 0},
        {"100 MB unformatted", "100", kNone, false, 104857600, 0},
        {"8 MB with FAT12", "8", kFat12, false, 8388608, 1},
        {"4096 MB unformatted", "4096", kNone, false, 4294967296, 0},
        {"999999999 MB unformatted", "999999999", kNone, false, 999999999ull * 1048576, 0},
        {"300 MB with FAT16", "300", kFat16, false, 314572800, 2},
        {"4095 MB with FAT32", "4095", kFat32, false, 4293918720, 3},
        // A text that is no size reads as 0 MB: refused on every item.
        {"0 MB unformatted", "0", kNone, true, 0, 0},
        {"0 MB with FAT16", "0", kFat16, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SFileDiskWizard wizard;
        if (c.refused)
            wizard.fakes.messageBoxes.Expect(kRefusal, Ui::IDOK);
        wizard.Run([&] {
            wizard.params.TypeSize(c.typed);
            // Overrides the automatic choice after typing, as a click on an item would.
            wizard.params.selected = c.chosen;
            wizard.params.ClickNext();
            EXPECT_EQ(wizard.params.sizeFocused, c.refused ? 1 : 0) << "the focus goes back to the size box";
            if (c.refused) {
                EXPECT_EQ(wizard.Visible(), &wizard.params);
                // A refusal stores nothing, leaving the wizard's initial 100 MB and value 2.
                EXPECT_EQ(wizard.context.totalImageSize, 104857600u);
                EXPECT_EQ(wizard.context.FileDisk.fileSystemType, 2u);
            } else {
                EXPECT_EQ(wizard.Visible(), &wizard.encryptType);
                // Stored bytes are MB × 1048576; for 300 MB that is 314572800. 4096 MB gives
                // 4294967296, which is past 32 bits. The file-system value is the item plus one
                // for a FAT kind and 0 for none, so FAT12 stores 1.
                EXPECT_EQ(wizard.context.totalImageSize, c.storedSize);
                EXPECT_EQ(wizard.context.FileDisk.fileSystemType, c.storedFileSystem);
            }
            wizard.params.CancelWizard();
        });
    }
}

TEST_F(FileDiskParamsPage, PriorBringsBackTheStoredSizeAndChoiceOverTheAutomaticOne)
{
    SFileDiskWizard wizard;
    wizard.Run([&] {
        // Typing picks FAT32, then FAT16 is chosen by hand. 300 MB is one of the sizes the FAT16
        // case in the table above accepts.
        wizard.params.TypeSize("300"); // selects FAT32
        wizard.params.selected = kFat16;
        wizard.params.ClickNext();
        wizard.encryptType.ClickPrior();
        ASSERT_EQ(wizard.Visible(), &wizard.params);
        // The stored 300 MB and FAT16 come back, not the FAT32 the size alone would pick, because
        // ShowSize bypasses SizeEdited.
        EXPECT_EQ(wizard.params.size, 300u);
        EXPECT_EQ(wizard.params.selected, kFat16);
        wizard.params.CancelWizard();
    });
    // Cancelling leaves the context's error set to the cancel pair.
    EXPECT_EQ(wizard.context.error, CErrorState(-99987, 0));
}

TEST_F(FileDiskParamsPage, AStoredValueOutsideTheItemsShowsTheUnformattedItem)
{
    SFileDiskWizard wizard;
    // 7 is no item's value, so it falls to the unformatted item.
    wizard.context.FileDisk.fileSystemType = 7;
    wizard.Run([&] {
        EXPECT_EQ(wizard.params.selected, kNone);
        wizard.params.CancelWizard();
    });
}

// Which pages the wizard shows, by holder and protection: the key page only
// for a public key (which needs a holder), the passphrase page only for a
// cipher protected by a passphrase (a public key always has a cipher).
TEST_F(FileDiskParamsPage, ThePagesShownFollowTheHolderTheProtectionAndTheCipher)
{
    const struct {
        const char* name;
        bool helper;
        bool publicKey;
        int32_t cipher;
        std::vector<std::string> shown;
    } cases[] = {
        {"no holder, no cipher", false, false, 0, {"设置文件硬盘参数", "选择加密方法", "设置加密参数", "设置镜像文件"}},
        {"no holder, AES", false, false, 1,
         {"设置文件硬盘参数", "选择加密方法", "设置加密参数", "输入密码", "设置镜像文件"}},
        {"holder, passphrase, no cipher", true, false, 0,
         {"设置文件硬盘参数", "选择加密方法", "设置加密参数", "设置镜像文件"}},
        {"holder, passphrase, AES", true, false, 1,
         {"设置文件硬盘参数", "选择加密方法", "设置加密参数", "输入密码", "设置镜像文件"}},
        {"holder, public key, AES", true, true, 1,
         {"设置文件硬盘参数", "选择加密方法", "选择公钥", "设置加密参数", "设置镜像文件"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SFileDiskWizard wizard(c.helper ? &mHelper : nullptr);
        wizard.pki.limit = 0xFFFFFFFF;
        wizard.Run([&] {
            EXPECT_EQ(wizard.encryptType.publicKeyChecked, true) << "as designed, before the page loads";
            wizard.params.ClickNext();
            EXPECT_EQ(wizard.encryptType.publicKeyChecked, c.helper) << "the choice a new wizard starts with";
            wizard.encryptType.ChoosePublicKey(c.publicKey);
            wizard.encryptType.ClickNext();
            // The key page only appears for a public key; NextPage moves past it without choosing
            // through the screen.
            if (wizard.Visible() == &wizard.keyPage)
                wizard.keyPage.NextPage();
            // Choice 0 is no cipher; a parameter is picked only when a cipher is, since the cases
            // skip it otherwise.
            wizard.cipher.PickChoice(c.cipher);
            if (c.cipher != 0)
                wizard.cipher.PickParameter(2);
            wizard.cipher.ClickNext();
            // The passphrase page shows only for a cipher under a passphrase; both entries match
            // so that Next can accept them.
            if (wizard.Visible() == &wizard.passphrase) {
                wizard.passphrase.TypeFirst("Xq7#vLm2!pZ9");
                wizard.passphrase.TypeSecond("Xq7#vLm2!pZ9");
                wizard.passphrase.ClickNext();
            }
            wizard.last.CancelWizard();
        });
        std::vector<std::string> shown;
        // Captions of every page the harness showed, in order, compared whole against the case's
        // list.
        for (const IWizardPage* page : wizard.harness.shown)
            shown.push_back(page->Caption());
        EXPECT_EQ(shown, c.shown);
    }
}

} // namespace
} // namespace Qvt
