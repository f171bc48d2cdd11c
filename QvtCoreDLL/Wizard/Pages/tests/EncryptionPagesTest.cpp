// The encryption-type page and the cipher page, headless, as a file-disk
// wizard runs them: the protection choice with and without a public-key
// holder, the cipher and mode entries for a passphrase and for a public key
// of a given size, the stored choice and the options as defaults, and the
// question before an RC6 image.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

using test::SProtectionWizard;

// The ten entry ids of the cipher page in list order, 0 being the no-encryption entry. kAllCiphers
// below drops 0: it is the list a public key gets when its size limit admits every cipher, as the
// 32-byte and 0xFFFFFFFF cases show.
const std::vector<int32_t> kAllEntries{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<int32_t> kAllCiphers{1, 2, 3, 4, 5, 6, 7, 8, 9};

class EncryptionPages : public ::testing::Test {
protected:
    // Every test reaches the cipher page, and its entry texts are checked against the factory's
    // names, so the factory instance is created first. A creation error stops the test here,
    // before any wizard is built.
    void SetUp() override { ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError()); }

    // From the first page through the encryption-type page (keeping its
    // choice) and, for a public key, the key page, to the cipher page.
    static void GoToCipherPage(SProtectionWizard& wizard)
    {
        // Next on the encryption-type page stores its choice into trueIfUsePubKey, and that stored
        // value decides whether the key page is passed through.
        wizard.first.NextPage();
        wizard.encryptType.ClickNext();
        if (wizard.context.trueIfUsePubKey)
            wizard.keyPage.NextPage();
        ASSERT_EQ(wizard.Visible(), &wizard.cipher);
    }

    CDynHalvornHelper mHelper; // never called: the library is scripted
};

// Each case starts a fresh wizard from a given stored choice and checks three things on the
// encryption-type page: the state of the public-key option, the stored flag afterwards, and the
// page reached. Prior leaves the stored flag untouched, so only Next changes it.
TEST_F(EncryptionPages, TheProtectionChoiceNeedsAHolderAndIsStoredOnlyByNext)
{
    enum class EUser { Nothing, ChoosesPassphrase, ChoosesPassphraseThenPrior };
    const struct {
        const char* name;
        bool helper;
        bool startsWithPublicKey; // as the context stands when the page shows
        EUser user;
        bool publicKeyChecked;
        bool publicKeyEnabled;
        bool stored;     // trueIfUsePubKey afterwards
        bool onKeyPage;  // where Next went
    } cases[] = {
        {"holder: the public key is offered and kept", true, true, EUser::Nothing, true, true, true, true},
        {"holder: the passphrase chosen", true, true, EUser::ChoosesPassphrase, true, true, false, false},
        {"holder, passphrase stored before", true, false, EUser::Nothing, false, true, false, false},
        {"holder: Prior keeps the stored choice", true, true, EUser::ChoosesPassphraseThenPrior, true, true, true,
         false},
        {"no holder: only the passphrase", false, false, EUser::Nothing, false, false, false, false},
        {"no holder although the context says public key", false, true, EUser::Nothing, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null holder stands for no public-key holder. In that case the public-key option is
        // unchecked and disabled even when the context starts with trueIfUsePubKey set, as the
        // last case shows.
        SProtectionWizard wizard(c.helper ? &mHelper : nullptr);
        wizard.context.trueIfUsePubKey = c.startsWithPublicKey;
        wizard.Run([&] {
            wizard.first.NextPage();
            test::CHeadlessEncryptTypePage& page = wizard.encryptType;
            EXPECT_EQ(page.publicKeyChecked, c.publicKeyChecked);
            EXPECT_EQ(page.publicKeyEnabled, c.publicKeyEnabled);
            EXPECT_TRUE(page.priorEnabled);
            EXPECT_TRUE(page.nextEnabled);
            // Every user action other than Nothing begins by unchecking the public key, choosing
            // the passphrase.
            if (c.user != EUser::Nothing)
                page.ChoosePublicKey(false);
            // The passphrase was chosen but Prior was pressed, so the stored true stays and the
            // first page shows again.
            if (c.user == EUser::ChoosesPassphraseThenPrior) {
                page.ClickPrior();
                EXPECT_EQ(wizard.Visible(), &wizard.first);
            } else {
                page.ClickNext();
                // The cast gives both arms of the conditional the common type IWizardPage pointer,
                // so they can be compared with Visible().
                EXPECT_EQ(wizard.Visible(), c.onKeyPage ? static_cast<const IWizardPage*>(&wizard.keyPage)
                                                        : &wizard.cipher);
            }
            EXPECT_EQ(wizard.context.trueIfUsePubKey, c.stored);
            // Cancelling from any page ends Run, so the next case starts from a new wizard.
            wizard.first.CancelWizard();
        });
    }
}

// The cipher list has ten entries and the mode list four. Each entry's id equals its position, so
// the ids 0 to 9 and 0 to 3 double as indexes into the lists.
TEST_F(EncryptionPages, TheEntriesReadAsTheFactoryNamesThem)
{
    SProtectionWizard wizard;
    wizard.Run([&] {
        GoToCipherPage(wizard);
        const test::CHeadlessChoiceBox& ciphers = wizard.cipher.choiceBox;
        const test::CHeadlessChoiceBox& modes = wizard.cipher.parameterBox;
        std::vector<std::string> texts;
        for (const SIdEntry& entry : ciphers.entries)
            texts.push_back(entry.text);
        EXPECT_EQ(texts, (std::vector<std::string>{"无算法(将不加密)", "DES加密算法", "IDEA加密算法", "AES加密算法",
                                                   "GOST加密算法", "CAST-256加密算法", "Twofish(256)加密算法",
                                                   "BLOWFISH加密算法", "3DES加密算法", "RC6加密算法(弱: 32位密钥)"}));
        EXPECT_EQ(ciphers.Ids(), kAllEntries);
        texts.clear();
        for (const SIdEntry& entry : modes.entries)
            texts.push_back(entry.text);
        EXPECT_EQ(texts, (std::vector<std::string>{"ECB加密模式", "CBC加密模式", "CFB加密模式", "OFB加密模式"}));
        EXPECT_EQ(modes.Ids(), (std::vector<int32_t>{0, 1, 2, 3}));
        wizard.cipher.CancelWizard();
    });
}

// A stored cipher of 0 counts as no choice, so the defaults show: AES (3) in CFB (2). The
// DefCipherAlgorithm and DefCipherMode options override a stored choice. Options flagged as
// another type are ignored. For a public key, the list keeps only the ciphers the library allows
// for the key's size limit. Example: with limit 16 only DES and IDEA (ids 1 and 2) are listed, so
// the default AES is absent and IDEA is selected in CFB, and Next then saves 2 and 2 and skips the
// passphrase page.
TEST_F(EncryptionPages, TheCipherPageListsSelectsAndStoresByIdentifier)
{
    // An empty optional means no entry is selected in that box.
    constexpr std::optional<int32_t> none;
    // A failing library answer empties the list even with the 0xFFFFFFFF limit.
    const CErrorState failed(-99500, static_cast<uint32_t>(-499972));
    const struct {
        const char* name;
        bool publicKey;
        CErrorState answer; // the library's, for a public key
        uint32_t limit;
        uint32_t storedCipher, storedMode;
        std::vector<test::SOption> options;
        std::vector<int32_t> listed;
        std::optional<int32_t> cipher, mode;
        bool modeEnabled, next;
        // After Next, where it is enabled: the ids stored, and whether the
        // passphrase page came next.
        uint32_t savedCipher, savedMode;
        // Rule seen across the rows: choosing no encryption disables the mode box and saves cipher
        // 0 with the stored mode unchanged (1 in the OFB row), and the passphrase page is then
        // skipped.
        bool passphraseNext;
    } cases[] = {
        {"passphrase, no options: all ten, AES in CFB", false, {}, 0, 0, 0, {}, kAllEntries, 3, 2, true, true, 3, 2,
         true},
        {"passphrase, the stored choice", false, {}, 0, 1, 0, {}, kAllEntries, 1, 0, true, true, 1, 0, true},
        {"passphrase, options name no encryption in OFB", false, {}, 0, 0, 1, {{"DefCipherAlgorithm", 0},
         {"DefCipherMode", 3}}, kAllEntries, 0, 3, false, true, 0, 1, false},
        {"options of another type: AES in CFB", false, {}, 0, 0, 0, {{"DefCipherAlgorithm", 8, true},
         {"DefCipherMode", 1, true}}, kAllEntries, 3, 2, true, true, 3, 2, true},
        {"an option naming no cipher: nothing selected", false, {}, 0, 0, 0, {{"DefCipherAlgorithm", 0xFFFFFFFF}},
         kAllEntries, none, 2, false, false, 0, 0, false},
        {"an option naming no mode: Next waits", false, {}, 0, 0, 0, {{"DefCipherMode", 7}}, kAllEntries, 3, none,
         true, false, 0, 0, false},
        {"a stored mode that does not exist", false, {}, 0, 4, 9, {}, kAllEntries, 4, none, true, false, 0, 0,
         false},
        {"public key of 16 bytes: DES and IDEA, IDEA for AES", true, {}, 16, 0, 0, {}, {1, 2}, 2, 2, true, true, 2,
         2, false},
        {"public key, option 0: IDEA", true, {}, 32, 0, 0, {{"DefCipherAlgorithm", 0}}, kAllCiphers, 2, 2, true,
         true, 2, 2, false},
        {"public key of 8 bytes: DES, IDEA not there", true, {}, 8, 0, 0, {}, {1}, none, 2, false, false, 0, 0,
         false},
        {"public key, a stored cipher now too big: IDEA", true, {}, 16, 5, 1, {}, {1, 2}, 2, 1, true, true, 2, 1,
         false},
        {"public key, limit 0: nothing", true, {}, 0, 0, 0, {}, {}, none, 2, false, false, 0, 0, false},
        {"public key, limit 0xFFFFFFFF: all nine", true, {}, 0xFFFFFFFF, 0, 0, {}, kAllCiphers, 3, 2, true, true, 3,
         2, false},
        {"public key, no mode: Next waits", true, {}, 32, 0, 0, {{"DefCipherMode", 11}}, kAllCiphers, 3, none, true,
         false, 0, 0, false},
        {"public key, the library fails: nothing", true, failed, 0xFFFFFFFF, 0, 0, {}, {}, none, 2, false, false, 0,
         0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Options are set for the case before its wizard is built, because the page reads them
        // when it fills its boxes.
        test::SetOptions(c.options);
        SProtectionWizard wizard(c.publicKey ? &mHelper : nullptr);
        wizard.pki.answer = c.answer;
        wizard.pki.limit = c.limit;
        // Both key identifiers are filled with different bytes, so the expected argument at the
        // end shows each one and their order: 32 bytes of 0xA1 followed by 32 bytes of 0x5B.
        wizard.context.publicKeyId.fill(0xA1);
        wizard.context.secondPublicKeyId.fill(0x5B);
        wizard.context.FileDevice.cipherAlgorithm = c.storedCipher;
        wizard.context.FileDevice.cipherMode = c.storedMode;
        wizard.Run([&] {
            GoToCipherPage(wizard);
            test::CHeadlessCipherParamsPage& page = wizard.cipher;
            EXPECT_EQ(page.choiceBox.Ids(), c.listed);
            EXPECT_EQ(page.choiceBox.SelectedId(), c.cipher);
            EXPECT_EQ(page.parameterBox.SelectedId(), c.mode);
            EXPECT_EQ(page.parameterBox.enabled, c.modeEnabled);
            EXPECT_EQ(page.nextEnabled, c.next);
            EXPECT_TRUE(page.priorEnabled);
            // Next is clicked only in rows where it is enabled, so the saved-id columns are read
            // only for those rows.
            if (c.next) {
                page.ClickNext();
                EXPECT_EQ(wizard.context.FileDevice.cipherAlgorithm, c.savedCipher);
                EXPECT_EQ(wizard.context.FileDevice.cipherMode, c.savedMode);
                EXPECT_EQ(wizard.Visible(), c.passphraseNext ? static_cast<const IWizardPage*>(&wizard.passphrase)
                                                             : &wizard.last);
            }
            wizard.first.CancelWizard();
        });
        // The library is asked for a public key only, with the holder and
        // both key identifiers.
        ASSERT_EQ(wizard.pki.calls.size(), c.publicKey ? 1u : 0u);
        if (c.publicKey) {
            EXPECT_EQ(wizard.pki.calls[0].helper, &mHelper);
            // The expected argument is 64 bytes: the first identifier's 32 bytes, then the
            // second's.
            std::vector<uint8_t> keyIds(32, 0xA1);
            keyIds.resize(64, 0x5B);
            EXPECT_EQ(wizard.pki.calls[0].keyIds, keyIds);
        }
    }
}

// Trace: the default AES is chosen with mode 3, and Next leads to the passphrase page. Going back
// shows 3 and 3 again. Picking no encryption disables the mode box but keeps Next enabled, skips
// to the last page, and stores 0 while the mode stays 3. Going back from there shows the defaults
// 3 and 2, because cipher 0 counts as no choice.
TEST_F(EncryptionPages, NoEncryptionSkipsThePassphraseAndKeepsTheMode)
{
    SProtectionWizard wizard;
    wizard.Run([&] {
        GoToCipherPage(wizard);
        test::CHeadlessCipherParamsPage& page = wizard.cipher;
        page.PickParameter(3);
        page.ClickNext();
        EXPECT_EQ(wizard.Visible(), &wizard.passphrase);
        wizard.passphrase.ClickPrior();

        // Back: the choice made, shown again.
        EXPECT_EQ(page.choiceBox.SelectedId(), 3);
        EXPECT_EQ(page.parameterBox.SelectedId(), 3);
        page.PickChoice(0);
        EXPECT_FALSE(page.parameterBox.enabled);
        EXPECT_TRUE(page.nextEnabled);
        page.ClickNext();
        EXPECT_EQ(wizard.Visible(), &wizard.last);
        EXPECT_EQ(wizard.context.FileDevice.cipherAlgorithm, 0u);
        EXPECT_EQ(wizard.context.FileDevice.cipherMode, 3u);

        // Back: no encryption is no choice, so the defaults show.
        wizard.last.PriorPage();
        EXPECT_EQ(wizard.Visible(), &wizard.cipher);
        EXPECT_EQ(page.choiceBox.SelectedId(), 3);
        EXPECT_EQ(page.parameterBox.SelectedId(), 2);
        wizard.last.CancelWizard();
    });
}

// A DefCipherMode of 11 names no mode, so a public key limited to 32 starts with AES selected and
// no mode. Picking DES leaves the mode box enabled, and Next stays off until a mode is picked.
TEST_F(EncryptionPages, APublicKeysCipherWaitsForItsMode)
{
    test::SetOptions({{"DefCipherMode", 11}});
    SProtectionWizard wizard(&mHelper);
    wizard.pki.limit = 32;
    wizard.Run([&] {
        GoToCipherPage(wizard);
        test::CHeadlessCipherParamsPage& page = wizard.cipher;
        EXPECT_EQ(page.choiceBox.SelectedId(), 3);
        page.PickChoice(1);
        EXPECT_TRUE(page.parameterBox.enabled);
        EXPECT_FALSE(page.nextEnabled);
        page.PickParameter(0);
        EXPECT_TRUE(page.nextEnabled);
        page.ClickNext();
        // The passphrase page does not take part for a public key.
        EXPECT_EQ(wizard.Visible(), &wizard.last);
        EXPECT_EQ(wizard.context.FileDevice.cipherAlgorithm, 1u);
        EXPECT_EQ(wizard.context.FileDevice.cipherMode, 0u);
        wizard.last.CancelWizard();
    });
}

// The question appears on Next for RC6 whether the user, the stored context or the
// DefCipherAlgorithm option selected it. No keeps the cipher page with RC6 still selected and the
// context unchanged. Yes stores RC6 and moves on to the passphrase page.
TEST_F(EncryptionPages, NextWithRc6AsksFirstWhateverSelectedIt)
{
    const test::CScriptedMessageBoxes::SBox question{
        "RC6在本系统中只使用32位有效密钥，可被穷举破解，新建的镜像不安全。建议使用AES。是否仍然使用RC6?", "警告",
        Ui::MB_YESNO | Ui::MB_ICONWARNING | Ui::MB_DEFBUTTON2};
    enum class ESource { User, Stored, Option };
    const struct {
        const char* name;
        ESource source;
        int answer;
    } cases[] = {
        {"picked by the user, No", ESource::User, Ui::IDNO},
        {"picked by the user, Yes", ESource::User, Ui::IDYES},
        {"a stored choice, No", ESource::Stored, Ui::IDNO},
        {"a stored choice, Yes", ESource::Stored, Ui::IDYES},
        {"DefCipherAlgorithm 9, Yes", ESource::Option, Ui::IDYES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SetOptions(c.source == ESource::Option ? std::vector<test::SOption>{{"DefCipherAlgorithm", 9}}
                                                     : std::vector<test::SOption>{});
        SProtectionWizard wizard;
        if (c.source == ESource::Stored) {
            wizard.context.FileDevice.cipherAlgorithm = RC6_ALGORITHM;
            wizard.context.FileDevice.cipherMode = OFB_MODE;
        }
        // The value before the wizard runs is 0 for the User and Option cases and RC6 for Stored.
        // After No the context must still hold it.
        const uint32_t stored = wizard.context.FileDevice.cipherAlgorithm;
        // The scripted box answers the one question, and Shown() confirms that exactly one box
        // appeared.
        wizard.fakes.messageBoxes.Expect(question, c.answer);
        wizard.Run([&] {
            GoToCipherPage(wizard);
            test::CHeadlessCipherParamsPage& page = wizard.cipher;
            if (c.source == ESource::User)
                page.PickChoice(RC6_ALGORITHM);
            page.ClickNext();
            EXPECT_EQ(wizard.fakes.messageBoxes.Shown().size(), 1u);
            if (c.answer == Ui::IDNO) {
                EXPECT_EQ(wizard.Visible(), &wizard.cipher);
                EXPECT_EQ(page.choiceBox.SelectedId(), RC6_ALGORITHM);
                EXPECT_EQ(wizard.context.FileDevice.cipherAlgorithm, stored);
            } else {
                EXPECT_EQ(wizard.Visible(), &wizard.passphrase);
                EXPECT_EQ(wizard.context.FileDevice.cipherAlgorithm, uint32_t{RC6_ALGORITHM});
            }
            wizard.first.CancelWizard();
        });
    }
}

// No message box is scripted, so the default AES in OFB mode must pass straight to the passphrase
// page.
TEST_F(EncryptionPages, AesAndOfbAskNothing)
{
    SProtectionWizard wizard; // a message box would be unexpected
    wizard.Run([&] {
        GoToCipherPage(wizard);
        wizard.cipher.PickParameter(OFB_MODE);
        wizard.cipher.ClickNext();
        EXPECT_EQ(wizard.Visible(), &wizard.passphrase);
        wizard.first.CancelWizard();
    });
}

// For a wipe or memory-disk context, Next on the encryption-type page reaches the cipher page's
// check that the context is a file device. ExpectAssertion catches that check by its text.
TEST_F(EncryptionPages, TheCipherPageServesOnlyFileDeviceWizards)
{
    for (const uint8_t type : {WIPE_IMAGE_CONTEXT, MEM_DISK_IMAGE_CONTEXT}) {
        SProtectionWizard wizard;
        wizard.context.contextType = type;
        wizard.Run([&] {
            wizard.first.NextPage();
            test::ExpectAssertion([&] { wizard.encryptType.ClickNext(); }, "IsFileDeviceContext(context.contextType)");
            wizard.first.CancelWizard();
        });
    }
}

} // namespace
} // namespace Qvt
