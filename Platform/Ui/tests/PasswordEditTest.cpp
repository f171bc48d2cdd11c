// The passphrase edit: what is typed lands in the secure string as code page
// 936 bytes, within the length limit and nothing else; no clipboard, input
// method or accessibility property ever sees it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMetaProperty>
#include <QTest>

#include <string>

#include "Platform/Ui/PasswordEdit.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt::Ui {
namespace {

// Copies the secure string byte by byte through GetAt into a std::string so EXPECT_EQ can compare
// it. Length() counts bytes, not characters, so a double-byte character adds two entries.
std::string Plain(const CSecureString& secret)
{
    std::string bytes;
    for (uint32_t i = 0; i < secret.Length(); ++i)
        bytes += secret.GetAt(static_cast<CSecureString::LONG>(i));
    return bytes;
}

// Bases are built before members, and this base comes before the fixture's edit. That order makes
// sure the test application exists before any widget is created.
struct WithApplication {
    WithApplication() { test::TestApplication(); }
};

class PasswordEdit : public ::testing::Test, private WithApplication {
protected:
    // Each test gets a shown, focused edit limited to 128 characters. Its OnChange counts
    // notifications in changes.
    PasswordEdit()
    {
        edit.SetMaxLength(128);
        edit.OnChange = [this] { ++changes; };
        edit.show();
        edit.setFocus();
    }

    CPasswordEdit edit;
    int changes = 0;
};

TEST_F(PasswordEdit, KeepsWhatIsTypedAsCodePage936Bytes)
{
    test::TypeText(&edit, QStringLiteral("Ab1 密码"));
    // "Ab1 密码" is six characters: four single-byte and two double-byte. Length() counts the six
    // characters, while the expected secret below holds eight bytes.
    EXPECT_EQ(edit.Length(), 6);
    // The code page's bytes, as Python's gbk codec gives them.
    EXPECT_EQ(Plain(edit.Secret()), std::string("Ab1 \xC3\xDC\xC2\xEB"));
    // One change notification per typed character, six in all.
    EXPECT_EQ(changes, 6);
}

TEST_F(PasswordEdit, EditsCharactersNotBytes)
{
    struct Case {
        const char* name;
        std::function<void(CPasswordEdit&)> keys;
        std::string expected;
    };
    // Every case starts from "a密bc", four characters and five bytes. Keys move the cursor by
    // characters, so edits must remove or insert whole byte pairs. Left then Backspace puts the
    // cursor between b and c and removes b. Home then Right puts the cursor after 'a', so the two
    // bytes typed land between 'a' and the first pair. Two Shift+Left presses select "bc", which
    // "x" replaces.
    const Case cases[] = {
        {"backspace after a double-byte character",
         [](CPasswordEdit& e) { QTest::keyClick(&e, Qt::Key_Backspace); }, "a\xC3\xDC" "b"},
        {"backspace removes the double-byte character before the cursor",
         [](CPasswordEdit& e) {
             QTest::keyClick(&e, Qt::Key_Left);
             QTest::keyClick(&e, Qt::Key_Backspace);
         },
         "a\xC3\xDC" "c"},
        {"delete at the start", [](CPasswordEdit& e) {
             QTest::keyClick(&e, Qt::Key_Home);
             QTest::keyClick(&e, Qt::Key_Delete);
         },
         "\xC3\xDC" "bc"},
        {"typing in the middle", [](CPasswordEdit& e) {
             QTest::keyClick(&e, Qt::Key_Home);
             QTest::keyClick(&e, Qt::Key_Right);
             test::TypeText(&e, QStringLiteral("码"));
         },
         "a\xC2\xEB\xC3\xDC" "bc"},
        {"a selection is replaced", [](CPasswordEdit& e) {
             QTest::keyClick(&e, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClick(&e, Qt::Key_Left, Qt::ShiftModifier);
             test::TypeText(&e, QStringLiteral("x"));
         },
         "a\xC3\xDCx"},
        {"select all and delete", [](CPasswordEdit& e) {
             QTest::keyClick(&e, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(&e, Qt::Key_Delete);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's edit is shared by all cases, so it is cleared before each case retypes its
        // start text.
        edit.Clear();
        test::TypeText(&edit, QStringLiteral("a密bc"));
        c.keys(edit);
        EXPECT_EQ(Plain(edit.Secret()), c.expected);
    }
}

TEST_F(PasswordEdit, TakesAtMostItsMaximumOfCharacters)
{
    test::TypeText(&edit, QString(127, QLatin1Char('a')));
    test::TypeText(&edit, QStringLiteral("密"));
    // 127 'a's plus one double-byte character make 128 characters but 129 bytes, so the limit
    // counts characters.
    EXPECT_EQ(edit.Length(), 128);
    EXPECT_EQ(edit.Secret().Length(), 129u);
    test::TypeText(&edit, QStringLiteral("b码"));
    // At the limit, both characters of "b码" are dropped and nothing changes.
    EXPECT_EQ(edit.Length(), 128);
    EXPECT_EQ(edit.Secret().Length(), 129u);
    // Over a selection the limit counts what stays.
    QTest::keyClick(&edit, Qt::Key_Left, Qt::ShiftModifier);
    // Shift+Left selects the double-byte character, and "z" replaces it. That leaves 127 kept plus
    // 1 new, still 128 characters, and the bytes drop to 128.
    test::TypeText(&edit, QStringLiteral("z"));
    EXPECT_EQ(edit.Length(), 128);
    EXPECT_EQ(Plain(edit.Secret()), std::string(127, 'a') + "z");
}

TEST_F(PasswordEdit, RefusesCharactersTheCodePageCannotHold)
{
    // Only a, b and c reach the secret. The character between a and b is dropped, and so is the
    // one outside the Basic Multilingual Plane, which QString holds as a surrogate pair; neither
    // is counted in Length.
    test::TypeText(&edit, QStringLiteral("a\u0E01b\U0001F600c"));
    EXPECT_EQ(Plain(edit.Secret()), "abc");
    EXPECT_EQ(edit.Length(), 3);
}

TEST_F(PasswordEdit, TakesNothingFromTheClipboardNorGivesAnything)
{
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    test::TypeText(&edit, QStringLiteral("secret"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
    // Ctrl+V and Shift+Insert added nothing from the clipboard, and undo did not bring back
    // anything changed.
    EXPECT_EQ(Plain(edit.Secret()), "secret");
    // The clipboard still holds "pasted", so Ctrl+A with Ctrl+C or Ctrl+X copied nothing out.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pasted"));
    EXPECT_FALSE(edit.acceptDrops());
    EXPECT_EQ(edit.contextMenuPolicy(), Qt::PreventContextMenu);
}

TEST_F(PasswordEdit, TakesNoInputMethodText)
{
    EXPECT_FALSE(edit.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_EQ(edit.inputMethodQuery(Qt::ImSurroundingText), QVariant());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("密码"));
    // The commit is sent straight to the widget, bypassing the disabled attribute, and still must
    // add nothing.
    QApplication::sendEvent(&edit, &commit);
    EXPECT_EQ(edit.Length(), 0);
}

TEST_F(PasswordEdit, ShowsOnlyBulletsThroughPropertiesAndAccessibility)
{
    test::TypeText(&edit, QStringLiteral("hunter密码"));
    // "hunter" is split into fragments so that a property or text holding only part of the secret
    // is caught too.
    const QString secretParts[] = {QStringLiteral("hunt"), QStringLiteral("ter"), QStringLiteral("密"),
                                   QStringLiteral("码")};
    auto exposes = [&](const QString& text) {
        for (const QString& part : secretParts) {
            if (text.contains(part))
                return true;
        }
        return false;
    };
    const QMetaObject* meta = edit.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QVariant value = meta->property(i).read(&edit);
        // Each property is checked both as a string and as a joined string list, covering either
        // form.
        EXPECT_FALSE(exposes(value.toString()) || exposes(value.toStringList().join(QString())))
            << meta->property(i).name();
    }
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().passwordEdit);
    for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help,
                                   QAccessible::Accelerator}) {
        EXPECT_FALSE(exposes(accessible->text(kind))) << kind;
    }
    // Eight bullets, one per character of "hunter密码" (six plus two), not per byte.
    EXPECT_EQ(accessible->text(QAccessible::Value), QString(8, QChar(0x25CF)));
    const QImage shown = edit.grab().toImage();
    EXPECT_FALSE(shown.isNull());
}

// The hook records freed blocks while the test removes characters in three ways. The test expects
// at least seven frees, with every freed block found zeroed.
TEST_F(PasswordEdit, WipesEveryCharacterItLetsGo)
{
    Qvt::test::ScopedMemoryHook hook;
    test::TypeText(&edit, QStringLiteral("pass密码"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    edit.Clear();
    EXPECT_GE(hook.Freed().size(), 7u);
    EXPECT_TRUE(hook.AllFreedZero());
    EXPECT_EQ(edit.Length(), 0);
}

} // namespace
} // namespace Qvt::Ui
