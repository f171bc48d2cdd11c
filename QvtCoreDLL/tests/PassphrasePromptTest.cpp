// The passphrase prompt and the new-passphrase copy: what the user types
// reaches the caller's buffer as code page 936 bytes, whole or not at all;
// the form's controls follow the options, Caps Lock and the key-info record;
// no buffer of the export keeps the passphrase.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <array>
#include <cstring>
#include <thread>

#include "Platform/Ui/CapsLock.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Ui/PassphraseForm.h"
#include "QvtCoreDLL/Ui/PassphrasePrompt.h"
#include "QvtCoreDLL/Wizard/Pages/NewPassphraseForm.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

// Filler byte for every output buffer. Each buffer is filled with it before a call, so a byte that
// still holds it afterwards shows that the call did not write there.
constexpr char kUntouched = '\xAA';

// Shorthand for the driver's lookup of a child control of `w` by its object name.
QWidget* Control(QWidget& w, const char* name)
{
    return CDialogDriver::Find(w, name);
}

// Types `text` and confirms.
CDialogDriver::Handler TypeAndConfirm(QString text)
{
    // The text is captured by value because the handler runs only later, when the driver meets the
    // dialog, after this function has returned.
    return [text](QWidget& w) {
        CDialogDriver::Type(w, "edtPassphrase", text);
        // The prompt's confirm button is named "btnOK", unlike the new-passphrase dialog's
        // "btnOk".
        CDialogDriver::Click(w, "btnOK");
    };
}

// Holds the out-parameters of one PromptPassphrase call, each preset to a marker: kUntouched
// bytes, length 0xDEAD and readOnly false. A test can then tell which of them the call wrote.
struct SPrompt {
    // 300 bytes is more than any size passed (at most 255), so the bytes past `size` can be
    // checked as well.
    std::array<char, 300> buffer;
    // A length that no case produces. The failing cases expect it unchanged, which shows the
    // length is written only on success.
    uint32_t length = 0xDEAD;
    bool readOnly = false;
    CErrorState result;

    SPrompt() { buffer.fill(kUntouched); }

    // The defaults are no key-info record, the read-only box shown, not forced and no hint. The
    // call's own result is kept in `result`.
    void Run(uint32_t size, const uint8_t* keyInfo = nullptr, bool showBox = true, bool force = false,
             const char* hint = nullptr)
    {
        result = PromptPassphrase(buffer.data(), size, &length, &readOnly, keyInfo, showBox, force, hint);
    }

    // Meaningful only after a successful Run, when `length` holds the byte count written.
    std::string Bytes() const { return std::string(buffer.data(), length); }
    // True when every byte from index `from` to the end of the 300-byte array still holds
    // kUntouched. With `length` it shows that nothing was written after the passphrase, not even a
    // zero. With 0 it shows that a failed call wrote nothing.
    bool UntouchedFrom(size_t from) const
    {
        return std::all_of(buffer.begin() + static_cast<ptrdiff_t>(from), buffer.end(),
                           [](char c) { return c == kUntouched; });
    }
};

class PassphrasePrompt : public ::testing::Test {
protected:
    // Makes sure the test application exists before any form is built. The destructor clears the
    // Caps Lock override, so a state forced by one test does not reach the next.
    PassphrasePrompt() { Ui::test::TestApplication(); }
    ~PassphrasePrompt() override { Ui::SetCapsLockForTesting(std::nullopt); }
};

TEST_F(PassphrasePrompt, HandsOutWhatWasTypedWholeOrNotAtAll)
{
    // `size` is the buffer size given to the prompt. `bytes` is compared only when `result` is no
    // error.
    const struct {
        const char* name;
        CDialogDriver::Handler answer;
        uint32_t size;
        CErrorState result;
        std::string bytes; // when it succeeds
    } cases[] = {
        {"typed and confirmed", TypeAndConfirm("secret"), 255, {}, "secret"},
        {"Chinese characters become code page 936", TypeAndConfirm("密码 1"), 255, {}, "\xC3\xDC\xC2\xEB 1"},
        {"a passphrase of exactly the buffer's size, no zero needed", TypeAndConfirm("secret"), 6, {}, "secret"},
        {"the 129th character is refused", TypeAndConfirm(QString(129, QLatin1Char('p'))), 255, {},
         std::string(128, 'p')},
        {"longer than the buffer", TypeAndConfirm("secret"), 5, CErrorState(-99980, 0), ""},
        {"cancelled", [](QWidget& w) { CDialogDriver::Type(w, "edtPassphrase", "secret");
                                       // Text is typed before cancelling, so the expected failure
                                       // shows that typed text is dropped, not copied.
                                       CDialogDriver::Click(w, "btnCancel"); },
         255, CErrorState(-99987, 0), ""},
        {"closed", [](QWidget& w) { w.close(); }, 255, CErrorState(-99987, 0), ""},
        {"Escape", [](QWidget& w) { QTest::keyClick(Control(w, "edtPassphrase"), Qt::Key_Escape); }, 255,
         CErrorState(-99987, 0), ""},
        {"Enter confirms", [](QWidget& w) { CDialogDriver::Type(w, "edtPassphrase", "abc");
                                            // Return in the edit must confirm just as the OK
                                            // button does.
                                            QTest::keyClick(Control(w, "edtPassphrase"), Qt::Key_Return); },
         255, {}, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDialogDriver driver;
        driver.Expect("frmPassphrase", c.answer);
        SPrompt prompt;
        // For example, in "longer than the buffer", "secret" is 6 bytes but `size` is 5. The call
        // returns -99980, leaves `length` at 0xDEAD and leaves all 300 bytes untouched, instead of
        // handing out "secre".
        prompt.Run(c.size);
        EXPECT_EQ(prompt.result, c.result);
        // For example, "secret" with size 6 fills indices 0 to 5. Index 6 onward must still be
        // kUntouched, so no terminating zero is added.
        if (c.result.IsntError()) {
            EXPECT_EQ(prompt.Bytes(), c.bytes);
            EXPECT_TRUE(prompt.UntouchedFrom(prompt.length));
        } else {
            EXPECT_EQ(prompt.length, 0xDEADu);
            EXPECT_TRUE(prompt.UntouchedFrom(0));
        }
    }
}

TEST_F(PassphrasePrompt, OKIsEnabledExactlyWhileTheEditHoldsACharacter)
{
    CDialogDriver driver;
    driver.Expect("frmPassphrase", [](QWidget& w) {
        QWidget* ok = Control(w, "btnOK");
        EXPECT_FALSE(ok->isEnabled());
        CDialogDriver::Type(w, "edtPassphrase", "x");
        EXPECT_TRUE(ok->isEnabled());
        QTest::keyClick(Control(w, "edtPassphrase"), Qt::Key_Backspace);
        EXPECT_FALSE(ok->isEnabled());
        // Return with an empty edit must not close the form. After the wait the form is still
        // visible, and only Cancel ends it, with -99987.
        QTest::keyClick(Control(w, "edtPassphrase"), Qt::Key_Return);
        // Gives the event loop time to act on the key. A close triggered by Return would otherwise
        // happen only after the visibility check.
        QTest::qWait(20);
        EXPECT_TRUE(w.isVisible());
        CDialogDriver::Click(w, "btnCancel");
    });
    SPrompt prompt;
    prompt.Run(255);
    EXPECT_EQ(prompt.result, CErrorState(-99987, 0));
}

TEST_F(PassphrasePrompt, TheReadOnlyBoxFollowsItsOptions)
{
    const struct {
        const char* name;
        bool showBox;
        bool force;
        bool userClicks;
        bool visible;
        bool enabled;
        bool readOnly;
    } cases[] = {
        {"offered, left alone", true, false, false, true, true, false},
        {"offered, ticked", true, false, true, true, true, true},
        {"forced: checked and fixed", true, true, false, true, false, true},
        {"forced and hidden", false, true, false, false, false, true},
        {"not offered", false, false, false, false, true, false},
    };
    // In every row the box is visible only when offered and disabled only when forced. The
    // read-only result is set when forced or when the user ticks the box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [&](QWidget& w) {
            auto* box = qobject_cast<QCheckBox*>(Control(w, "ckbIsReadOnly"));
            EXPECT_EQ(box->isVisible(), c.visible);
            EXPECT_EQ(box->isEnabled(), c.enabled);
            // The box starts checked exactly when the option forces read-only.
            EXPECT_EQ(box->isChecked(), c.force);
            if (c.userClicks)
                CDialogDriver::Click(w, "ckbIsReadOnly");
            TypeAndConfirm("pw")(w);
        });
        SPrompt prompt;
        prompt.Run(255, nullptr, c.showBox, c.force);
        EXPECT_TRUE(prompt.result.IsntError());
        EXPECT_EQ(prompt.readOnly, c.readOnly);
    }
}

TEST_F(PassphrasePrompt, CapsLockSwapsTheHintForItsWarning)
{
    const QString warning = QStringLiteral("注意, 字符大小写转换键已激活");
    const struct {
        const char* hint;
        bool capsAtStart;
        QString shownAtStart;
    } cases[] = {
        {"请输入镜像的访问密码", false, QStringLiteral("请输入镜像的访问密码")},
        {"请输入镜像的访问密码", true, warning},
        {"", false, QString()},
        {nullptr, true, warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint != nullptr ? c.hint : "no hint");
        // Set before the prompt opens, so the form's first display sees this state.
        Ui::SetCapsLockForTesting(c.capsAtStart);
        const QString hint = QString::fromUtf8(c.hint != nullptr ? c.hint : "");
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [&](QWidget& w) {
            // Title and hint label must always share their visibility. The lambda returns the hint
            // label's text when shown and a null QString when hidden. So the row with the empty
            // hint and Caps Lock off expects both labels hidden.
            auto shown = [&] {
                const bool visible = Control(w, "lblHintMessage")->isVisible();
                EXPECT_EQ(Control(w, "lblTitle")->isVisible(), visible);
                return visible ? CDialogDriver::LabelText(w, "lblHintMessage") : QString();
            };
            EXPECT_EQ(shown(), c.shownAtStart);
            QWidget* edit = Control(w, "edtPassphrase");
            // Each change of the override is followed by a Caps Lock key release in the edit, the
            // event the form is given to react to.
            Ui::SetCapsLockForTesting(!c.capsAtStart);
            QTest::keyRelease(edit, Qt::Key_CapsLock);
            // For example, in the row with no hint and Caps Lock on at start, the warning shows
            // first. After the switch to off, the expected text is the empty hint, which `shown`
            // returns when the labels are hidden.
            EXPECT_EQ(shown(), c.capsAtStart ? hint : warning);
            Ui::SetCapsLockForTesting(c.capsAtStart);
            QTest::keyRelease(edit, Qt::Key_CapsLock);
            EXPECT_EQ(shown(), c.shownAtStart);
            CDialogDriver::Click(w, "btnCancel");
        });
        SPrompt prompt;
        prompt.Run(255, nullptr, true, false, c.hint);
    }
}

TEST_F(PassphrasePrompt, AKeyInfoRecordNamesTheKeyInTheLabel)
{
    // Byte 31 is set only for `withId`. The texts are copied into their fields and cut to the
    // field sizes, with no terminating zero once they fill a field. The "identifier all zero" row
    // leaves byte 31 at zero and expects the plain label.
    auto record = [](const std::string& name, const std::string& location, bool withId) {
        std::array<uint8_t, kKeyInfoSize> r{};
        if (withId)
            r[31] = 1;
        std::memcpy(r.data() + kKeyInfoNameOffset, name.data(), std::min(name.size(), kKeyInfoNameField));
        std::memcpy(r.data() + kKeyInfoLocationOffset, location.data(),
                    std::min(location.size(), kKeyInfoLocationField));
        return r;
    };
    // The expected label shows the whole field and nothing after it, so the form must stop reading
    // at the field's end even without a zero.
    const std::string fullName(kKeyInfoNameField, 'n');     // no terminating zero
    const std::string fullPlace(kKeyInfoLocationField, 'L'); // runs to the record's end
    const struct {
        const char* name;
        std::array<uint8_t, kKeyInfoSize> record;
        QString label;
    } cases[] = {
        {"identifier all zero", record("Alice", "Token", false), QStringLiteral("镜像密码:")},
        {"a named key", record("Alice 的密钥", "智能卡 1", true), QStringLiteral("请输入智能卡 1中Alice 的密钥的密码")},
        {"texts filling their fields", record(fullName, fullPlace, true),
         QStringLiteral("请输入") + QString::fromStdString(fullPlace) + QStringLiteral("中") +
             QString::fromStdString(fullName) + QStringLiteral("的密码")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [&](QWidget& w) {
            EXPECT_EQ(CDialogDriver::LabelText(w, "lblPassphrase"), c.label);
            CDialogDriver::Click(w, "btnCancel");
        });
        SPrompt prompt;
        prompt.Run(255, c.record.data());
    }
}

TEST_F(PassphrasePrompt, LeavesNoBufferWithThePassphrase)
{
    // Records the memory blocks freed while it is in scope, together with their contents.
    Qvt::test::ScopedMemoryHook hook;
    CDialogDriver driver;
    driver.Expect("frmPassphrase", TypeAndConfirm("Tr0ub4dor&3密"));
    SPrompt prompt;
    prompt.Run(255);
    ASSERT_TRUE(prompt.result.IsntError());
    // 11 ASCII characters plus one Chinese character that takes two bytes in code page 936 give 13
    // bytes.
    EXPECT_EQ(prompt.length, 13u);
    // The edit's, the form's and the call's characters: every node wiped.
    EXPECT_GE(hook.Freed().size(), 3u * 13u);
    // Every block freed during the prompt must have been zeroed before its release.
    EXPECT_TRUE(hook.AllFreedZero());
}

TEST_F(PassphrasePrompt, AWorkerThreadsPromptShowsOnTheUserInterfaceThread)
{
    CDialogDriver driver;
    bool onUiThread = false;
    driver.Expect("frmPassphrase", [&](QWidget& w) {
        onUiThread = Ui::IsUiThread();
        TypeAndConfirm("pw")(w);
    });
    SPrompt prompt;
    // Atomic because the worker writes it while the test thread reads it in the wait.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        prompt.Run(255);
        done = true;
    });
    // qWaitFor keeps the user interface thread's events running for up to 10 s while the worker's
    // prompt is shown there. The join follows only after the worker reports done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(prompt.Bytes(), "pw");
}

// A new-passphrase dialog that answers as a test tells it.
class CScriptedDialog final : public INewPassphraseDialog {
public:
    // Static because Make takes no arguments. Each case sets these before calling
    // AskNewPassphrase.
    static inline bool sConfirm = true;
    static inline const char* sPassphrase = "";

    // Stores the scripted passphrase as if typed, then answers OK or Cancel as `sConfirm` says.
    bool Execute() override
    {
        EXPECT_EQ(mPassphrase.AssignText(sPassphrase), CErrorState());
        return sConfirm;
    }
    const CSecureString& Passphrase() const override { return mPassphrase; }

    // Matches the dialog-factory argument that AskNewPassphrase takes, so the scripted dialog
    // replaces the real one.
    static std::unique_ptr<INewPassphraseDialog> Make() { return std::make_unique<CScriptedDialog>(); }

private:
    CSecureString mPassphrase;
};

TEST_F(PassphrasePrompt, ANewPassphraseIsCopiedWholeWithItsZeroOrRefused)
{
    const struct {
        const char* name;
        bool confirm;
        const char* passphrase;
        uint32_t size;
        CErrorState result;
        std::string buffer; // the buffer's first `size` bytes afterwards
    } cases[] = {
        {"fits with its zero", true, "abcd", 5, {}, std::string("abcd\0", 5)},
        {"the rest of the buffer is zeroed", true, "ab", 6, {}, std::string("ab\0\0\0\0", 6)},
        {"one byte too long: refused, not cut", true, "abcde", 5, CErrorState(-99980, 0), std::string(5, kUntouched)},
        {"cancelled", false, "abcd", 5, CErrorState(-99987, 0), std::string(5, kUntouched)},
        {"code page 936 bytes", true, "\xC3\xDC\xC2\xEB", 5, {}, std::string("\xC3\xDC\xC2\xEB\0", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedDialog::sConfirm = c.confirm;
        CScriptedDialog::sPassphrase = c.passphrase;
        std::array<char, 16> buffer;
        buffer.fill(kUntouched);
        // For example, "abcde" needs 6 bytes with its zero but size is 5, so the call returns
        // -99980 and the buffer stays untouched. "ab" with size 6 gives "ab" followed by four
        // zeros.
        EXPECT_EQ(AskNewPassphrase(buffer.data(), c.size, &CScriptedDialog::Make), c.result);
        EXPECT_EQ(std::string(buffer.data(), c.size), c.buffer);
        // The byte just past `size` must stay untouched, so nothing is written beyond the given
        // size.
        EXPECT_EQ(buffer[c.size], kUntouched);
    }
}

TEST_F(PassphrasePrompt, ANewPassphraseNeedsTheDialogAndABuffer)
{
    char buffer[8];
    {
        CDialogDriver driver;
        // The real dialog, made by MakeNewPassphraseDialog and cancelled, gives -99987, the same
        // result as the scripted cancel.
        driver.Expect("frmNewPassphrase", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
        EXPECT_EQ(AskNewPassphrase(buffer, sizeof(buffer), &MakeNewPassphraseDialog), CErrorState(-99987, 0));
    }
    // While in scope, assertions throw AssertionFailure, so the checks on a zero size and on a
    // null factory can be caught here.
    Qvt::test::ScopedThrowingAsserts asserts;
    EXPECT_THROW((void)AskNewPassphrase(buffer, 0, &MakeNewPassphraseDialog), Qvt::test::AssertionFailure);
    EXPECT_THROW((void)AskNewPassphrase(buffer, sizeof(buffer), nullptr), Qvt::test::AssertionFailure);
}

} // namespace
} // namespace Qvt::Core
