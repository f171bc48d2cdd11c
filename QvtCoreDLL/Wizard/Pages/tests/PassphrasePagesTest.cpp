// The passphrase page and the new-passphrase dialog's logic, headless: the
// quality meter, when the two entries are accepted, which runs show the
// page, and that every way off the page leaves no passphrase behind but the
// one handed to the context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvtCoreDLL/Wizard/Pages/PassphraseQuality.h"
#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

using test::SProtectionWizard;

// Copies the secret byte by byte into a std::string, so expectations can compare it and print it.
std::string Plain(const CSecureString& secret)
{
    std::string plain;
    for (uint32_t i = 0; i < secret.Length(); ++i)
        plain += secret.GetAt(static_cast<CSecureString::LONG>(i));
    return plain;
}

// Gives the meter value for the given bytes, to compare with what a page or dialog reports. A
// failed assignment is reported, but the quality is still taken.
int Quality(const std::string& bytes)
{
    CSecureString passphrase;
    EXPECT_TRUE(passphrase.AssignText(bytes.c_str()).IsntError());
    return PassphraseQuality(passphrase);
}

std::string Repeat(const std::string& bytes, size_t times)
{
    std::string repeated;
    for (size_t i = 0; i < times; ++i)
        repeated += bytes;
    return repeated;
}

// Every row fits quality = bits × 100 / 128, rounded down and held at 100, where bits = length ×
// log2(pool), also rounded down. For example, 4 × log2 26 gives 18 bits and 14; 16 × log2 65 gives
// 96 bits and 75; and 28 × log2 26 gives 131 bits, which would be 102 and is held at 100.
TEST(PassphraseQuality, CountsTheClassesOfItsBytes)
{
    // Each pair of bytes across a class boundary, 16 bytes in all: a byte
    // put into its neighbour's class would leave one class out of the pool.
    const struct {
        const char* name;
        std::string bytes;
        int quality;
    } cases[] = {
        {"empty", "", 0},
        {"four small letters: pool 26, 18 bits", "abcd", 14},
        {"28 small letters: 131 bits fill the meter", std::string(28, 'q'), 100},
        {"a leading digit counts its class: pool 59", "1abc", 17},
        {"two Chinese characters: four bytes of pool 128", "\xC3\xDC\xC2\xEB", 21},
        {"0x1F and 0x20: pool 65", Repeat("\x1F\x20", 8), 75},
        {"0x40 and 0x41: pool 59", Repeat("\x40\x41", 8), 73},
        {"0x5A and 0x5B: pool 32", Repeat("\x5A\x5B", 8), 62},
        {"0x60 and 0x61: pool 32", Repeat("\x60\x61", 8), 62},
        {"0x7A and 0x7B: pool 31", Repeat("\x7A\x7B", 8), 61},
        {"0x7F: pool 5", std::string(16, '\x7F'), 28},
        {"0x80: pool 128", std::string(16, '\x80'), 87},
        {"0xFF: pool 128", std::string(16, '\xFF'), 87},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Quality(c.bytes), c.quality);
    }
}

// How the user fills the two edits of either form.
struct SEntryCase {
    const char* name;
    const char* first;
    const char* second;
    bool secondFirst; // types the second edit before the first
    // Whether Next, or OK in the dialog, ends up enabled once both edits are filled.
    bool accepted;
};

// When the second edit is typed first, the match has to be re-checked on a later change to the
// first edit, not only on a change to the second.
void Fill(test::CHeadlessPassphraseEdits& form, const SEntryCase& c)
{
    if (c.secondFirst)
        form.TypeSecond(c.second);
    form.TypeFirst(c.first);
    if (!c.secondFirst)
        form.TypeSecond(c.second);
}

// An entry is accepted only when both edits are equal byte for byte, case included, and at least
// four bytes long. Two Chinese characters pass as four bytes; one fails as two.
const SEntryCase kEntryCases[] = {
    {"four characters twice", "abcd", "abcd", false, true},
    {"three characters twice", "abc", "abc", false, false},
    {"they differ only in case", "Secret", "secret", false, false},
    {"the second edit typed first", "abcd", "abcd", true, true},
    {"the first edit empty", "", "", false, false},
    {"two Chinese characters are four bytes", "\xC3\xDC\xC2\xEB", "\xC3\xDC\xC2\xEB", false, true},
    {"one Chinese character", "\xC3\xDC", "\xC3\xDC", false, false},
};

class PassphrasePages : public ::testing::Test {
protected:
    // Every test here needs the cipher factory. A failure stops the test before any page is built.
    void SetUp() override { ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError()); }

    // The passphrase page of a run that chose AES.
    static void GoToPassphrasePage(SProtectionWizard& wizard)
    {
        // The route to the page runs from the first page through the encryption-type page and the
        // cipher page. The key page between them is never clicked through.
        wizard.first.NextPage();
        wizard.encryptType.ClickNext();
        wizard.cipher.ClickNext();
        ASSERT_EQ(wizard.Visible(), &wizard.passphrase);
    }
};

TEST_F(PassphrasePages, ThePageTakesTwoEqualEntriesOfFourBytes)
{
    for (const SEntryCase& c : kEntryCases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh wizard, so no entry from an earlier row is left in the edits or in
        // the context.
        SProtectionWizard wizard;
        wizard.Run([&] {
            GoToPassphrasePage(wizard);
            test::CHeadlessConfirmPassphrasePage& page = wizard.passphrase;
            // The page opens with Next disabled, and it stays so until an entry is accepted.
            EXPECT_FALSE(page.nextEnabled);
            EXPECT_TRUE(page.priorEnabled);
            Fill(page, c);
            EXPECT_EQ(page.nextEnabled, c.accepted);
            // The meter follows the first edit only.
            EXPECT_EQ(page.qualities.back(), Quality(c.first));
            // An accepted entry goes on to the last page and hands the first edit's bytes to
            // adminPassphrase.
            if (c.accepted) {
                page.ClickNext();
                EXPECT_EQ(wizard.Visible(), &wizard.last);
                EXPECT_EQ(Plain(wizard.context.adminPassphrase), c.first);
            }
            // Every row, accepted or not, ends by cancelling, so Run returns.
            wizard.first.CancelWizard();
        });
    }
}

TEST_F(PassphrasePages, TheDialogTakesTheSameEntries)
{
    for (const SEntryCase& c : kEntryCases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each row, so no entry from an earlier row is left behind.
        test::CHeadlessNewPassphraseDialog dialog;
        Fill(dialog, c);
        EXPECT_EQ(dialog.okEnabled, c.accepted);
        EXPECT_EQ(dialog.qualities.back(), Quality(c.first));
        // Passphrase() mirrors the first edit even in the rejected rows, where OK stays disabled.
        EXPECT_EQ(Plain(dialog.Presenter().Passphrase()), c.first);
    }
}

TEST_F(PassphrasePages, TheMeterNeverMovesForTheSecondEdit)
{
    test::CHeadlessNewPassphraseDialog dialog;
    // Typing only the second edit records no quality at all, not even 0.
    dialog.TypeSecond("abcdefgh");
    EXPECT_TRUE(dialog.qualities.empty());
    dialog.TypeFirst("abcd");
    dialog.TypeSecond("abcd");
    // The dialog records one quality per change to the first edit and none for the second, so the
    // list is exactly {14}.
    EXPECT_EQ(dialog.qualities, std::vector<int>{14});
}

TEST_F(PassphrasePages, ThePageTakesPartForAPassphraseProtectedCipherOnly)
{
    // A real helper is passed, so the key page's onInitialize check is satisfied if that page is
    // reached.
    CDynHalvornHelper helper;
    const struct {
        const char* name;
        uint32_t cipher;
        bool publicKey;
        bool shown;
    } cases[] = {
        {"AES with a passphrase", 3, false, true},
        {"no encryption", 0, false, false},
        {"AES with a public key", 3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SProtectionWizard wizard(&helper);
        // These are set before Run, so CanShowThisPage sees them inside the run.
        wizard.context.FileDevice.cipherAlgorithm = c.cipher;
        wizard.context.trueIfUsePubKey = c.publicKey;
        wizard.Run([&] {
            // Only a passphrase-protected cipher shows the page. No encryption hides it, and so
            // does a public key, even with the same cipher 3.
            EXPECT_EQ(wizard.passphrase.CanShowThisPage(), c.shown);
            // With cipherAlgorithm at 0xFFFFFFFF, CanShowThisPage must fail the quoted assertion
            // instead of giving an answer.
            wizard.context.FileDevice.cipherAlgorithm = 0xFFFFFFFF;
            test::ExpectAssertion([&] { (void)wizard.passphrase.CanShowThisPage(); },
                                  "context.FileDevice.cipherAlgorithm != kDummyAlgorithm");
            wizard.first.CancelWizard();
        });
    }
}

TEST_F(PassphrasePages, EveryWayOffThePageLeavesNoPassphraseBehind)
{
    enum class EWay { Next, Prior, Cancel, CloseButton };
    for (const EWay way : {EWay::Next, EWay::Prior, EWay::Cancel, EWay::CloseButton}) {
        SCOPED_TRACE(static_cast<int>(way));
        SProtectionWizard wizard;
        wizard.Run([&] {
            GoToPassphrasePage(wizard);
            test::CHeadlessConfirmPassphrasePage& page = wizard.passphrase;
            // The hook starts only after the page is reached, so the freed-memory checks cover
            // what typing and leaving the page use.
            test::ScopedMemoryHook hook;
            page.TypeFirst("geheim-1");
            page.TypeSecond("geheim-1");
            switch (way) {
            case EWay::Next:
                page.ClickNext();
                break;
            case EWay::Prior:
                page.ClickPrior();
                break;
            case EWay::Cancel:
                page.ClickCancel();
                break;
            case EWay::CloseButton:
                wizard.harness.PressClose();
                break;
            }
            // Whichever way the page is left, both of the presenter's entries and both edits end
            // up empty.
            EXPECT_EQ(page.Presenter().Entry().First().Length(), 0u);
            EXPECT_EQ(page.Presenter().Entry().Second().Length(), 0u);
            EXPECT_EQ(page.first.Length(), 0u);
            EXPECT_EQ(page.second.Length(), 0u);
            // Every block freed under the hook was zeroed first. The non-empty check stops the
            // zero check from passing when nothing was freed.
            EXPECT_TRUE(hook.AllFreedZero());
            EXPECT_FALSE(hook.Freed().empty());
            // Only Next hands the passphrase on; Prior, Cancel and the close button all leave the
            // context empty.
            EXPECT_EQ(Plain(wizard.context.adminPassphrase), way == EWay::Next ? "geheim-1" : "");
            // Next and Prior leave the wizard open, so it still has to be cancelled. Cancel and
            // the close button end it themselves, and closed must be set in all four cases.
            if (way == EWay::Next || way == EWay::Prior)
                wizard.first.CancelWizard();
        });
        EXPECT_TRUE(wizard.harness.closed);
    }
}

TEST_F(PassphrasePages, APassphraseThatCannotBeHandedOnKeepsThePage)
{
    SProtectionWizard wizard;
    wizard.Run([&] {
        GoToPassphrasePage(wizard);
        test::CHeadlessConfirmPassphrasePage& page = wizard.passphrase;
        page.TypeFirst("abcd");
        page.TypeSecond("abcd");
        {
            // The scripted allocation failure lasts only inside the braces, so it hits this one
            // Next.
            test::ScopedMemoryHook hook;
            hook.FailAllocation(1);
            page.ClickNext();
        }
        // The failed handoff keeps the page, leaves the context empty and keeps Next enabled. The
        // entries survive, so the second Next hands on "abcd" without retyping.
        EXPECT_EQ(wizard.Visible(), &page);
        EXPECT_EQ(wizard.context.adminPassphrase.Length(), 0u);
        EXPECT_TRUE(page.nextEnabled);
        page.ClickNext();
        EXPECT_EQ(Plain(wizard.context.adminPassphrase), "abcd");
        wizard.first.CancelWizard();
    });
}

TEST_F(PassphrasePages, EachShowingAsksAfresh)
{
    SProtectionWizard wizard;
    wizard.Run([&] {
        GoToPassphrasePage(wizard);
        test::CHeadlessConfirmPassphrasePage& page = wizard.passphrase;
        page.TypeFirst("abcd");
        page.TypeSecond("abcd");
        page.ClickNext();
        // Going back from the last page shows the passphrase page again.
        wizard.last.PriorPage();
        EXPECT_EQ(wizard.Visible(), &page);
        // Showing the page again clears the edits and the meter and disables Next.
        EXPECT_FALSE(page.nextEnabled);
        EXPECT_EQ(page.first.Length(), 0u);
        EXPECT_EQ(page.qualities.back(), 0);
        // What Next handed on stays until Next hands on another.
        EXPECT_EQ(Plain(wizard.context.adminPassphrase), "abcd");
        wizard.first.CancelWizard();
    });
}

TEST_F(PassphrasePages, CancelOnTheDialogWipesBothEntries)
{
    test::CHeadlessNewPassphraseDialog dialog;
    dialog.TypeFirst("abcd");
    dialog.TypeSecond("abcd");
    EXPECT_TRUE(dialog.okEnabled);
    // This calls the presenter's handler directly, so it runs without the enabled check that Click
    // applies.
    dialog.Presenter().btnCancelClick();
    // Cancel wipes the passphrase, the presenter's second entry and both edits, and then OK is
    // disabled.
    EXPECT_EQ(dialog.Presenter().Passphrase().Length(), 0u);
    EXPECT_EQ(dialog.Presenter().Entry().Second().Length(), 0u);
    EXPECT_EQ(dialog.first.Length(), 0u);
    EXPECT_EQ(dialog.second.Length(), 0u);
    EXPECT_FALSE(dialog.okEnabled);
}

} // namespace
} // namespace Qvt
