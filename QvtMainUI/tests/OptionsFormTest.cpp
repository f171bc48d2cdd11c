// The options dialog on the registry of the test's state root: what it shows
// for stored, missing and foreign values, what OK writes (read back as the
// version check reads it), the proxy checks, a machine key that cannot be
// written, Cancel leaving both hives as they were, the proxy password kept
// out of the clear, the RC6 warning, and the four pages on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtMainUI/OptionsForm.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/ProxyPassword.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;
using Ui::test::CDialogDriver;

// The Options key exists in both hives; ActionWhenSysSuspend is read from the machine hive and
// written to both hives.
constexpr char kOptions[] = "Software\\Brennix\\Qvtarken\\Options";
// The auto-update values are kept only under the current user, and ReadAutoUpdateSettings reads
// them back.
constexpr char kAutoUpdate[] = "Software\\Brennix\\Qvtarken\\AutoUpdate";

// A core that logs the help pages asked for.
class CHelpCore final : public test::CTestConsoleCore {
public:
    // Each request is recorded instead of opening help, so HelpShowsTheOptionsPage can check which
    // window asked and for which topic.
    void QvtShowHelpTopic(HWND window, uint32_t topic) override { helpTopics.push_back({window, topic}); }
    std::vector<std::pair<HWND, uint32_t>> helpTopics;
};

// Asserts both that the key was obtained and that the write succeeded. A failed assertion ends
// only this helper, so the caller carries on with the value unset.
void PutDword(HKEY root, const char* path, const char* name, uint32_t value)
{
    const CSettingsKey key(root, path, true);
    ASSERT_NE(key.Get(), nullptr);
    ASSERT_EQ(RegSetValueExA(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), 0);
}

// The size includes the terminating null: "proxy.example" has 13 characters and is written as 14
// bytes.
void PutText(HKEY root, const char* path, const char* name, const std::string& text)
{
    const CSettingsKey key(root, path, true);
    ASSERT_NE(key.Get(), nullptr);
    ASSERT_EQ(RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              0);
}

// A missing key or value is ignored, so this can reset a value before each case whether or not it
// was ever stored.
void DeleteValue(HKEY root, const char* path, const char* name)
{
    const CSettingsKey key(root, path, true);
    if (key.Get() != nullptr)
        RegDeleteValueA(key.Get(), name);
}

// Reads through the same ReadDwordValue the product uses, so a value that function rejects comes
// back as nullopt, just as a missing one does.
std::optional<uint32_t> Dword(HKEY root, const char* path, const char* name)
{
    const CSettingsKey key(root, path, false);
    uint32_t value = 0;
    return ReadDwordValue(key.Get(), name, value) ? std::optional(value) : std::nullopt;
}

std::optional<std::string> Text(HKEY root, const char* path, const char* name)
{
    const CSettingsKey key(root, path, false);
    std::string value;
    return ReadTextValue(key.Get(), name, value) ? std::optional(value) : std::nullopt;
}

// Produces the code-page bytes the dialog stores and reads. A failed conversion is reported, but
// whatever bytes were produced are still returned.
std::string Cp936(const char* utf8)
{
    std::string bytes;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, bytes).IsntError());
    return bytes;
}

template <class Control>
Control* Get(QWidget& form, const char* name)
{
    // Finds the control by object name and casts it to the expected class. A control that is
    // missing or of another class is reported with its name.
    auto* control = qobject_cast<Control*>(CDialogDriver::Find(form, name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// Expects the next message box with `text` under `caption` and `icon`,
// and answers it with `button`.
void ExpectBox(CDialogDriver& driver, const char* text, const char* caption, QMessageBox::Icon icon,
               const char* button = "btnOK")
{
    // The check runs when the box opens, inside the call that raised it. Clicking the button
    // answers the box and lets that call return.
    driver.Expect("MessageBox", [=](QWidget& box) {
        auto& message = static_cast<QMessageBox&>(box);
        EXPECT_EQ(message.text(), QString::fromUtf8(text));
        EXPECT_EQ(message.windowTitle(), QString::fromUtf8(caption));
        EXPECT_EQ(message.icon(), icon);
        CDialogDriver::Click(box, button);
    });
}

// Whether the control `name` (or the edit inside it) is the one that has, or
// gets, the focus of `form`.
bool HasFocus(QWidget& form, const char* name)
{
    QWidget* control = CDialogDriver::Find(form, name);
    QWidget* focused = form.focusWidget();
    // The test uses isAncestorOf because the focus can rest on a child editor inside a composite
    // control rather than on the named control itself.
    return control != nullptr && focused != nullptr && (focused == control || control->isAncestorOf(focused));
}

// Both hives as sqlite3 dumps them.
std::string DumpRegistry()
{
    // Both databases sit under the test state root: the machine hive, and a user hive kept in a
    // folder named by the uid. The two dumps are joined, so any change in either hive changes the
    // string.
    const std::string registry = test::StateRootPath() + "/registry/";
    const std::string user = registry + "users/" + std::to_string(::getuid()) + "/user.db";
    std::string dump;
    for (const std::string& hive : {registry + "machine.db", user}) {
        const test::CommandResult result = test::RunCommand("sqlite3 '" + hive + "' .dump");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        dump += result.output;
    }
    return dump;
}

// The bytes of the user's hive files, its log included.
std::string UserHiveBytes()
{
    const std::string hive = test::StateRootPath() + "/registry/users/" + std::to_string(::getuid()) + "/user.db";
    std::string bytes;
    // The -wal file is SQLite's write-ahead log. Reading it as well catches plaintext that has
    // been logged but not yet checkpointed into the main file.
    for (const std::string& file : {hive, hive + "-wal"}) {
        std::ifstream in(file, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

struct OptionsForm : ::testing::Test {
    OptionsForm()
    {
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        // The expected caption of the save-failure box in
        // AMachineKeyThatCannotBeWrittenStopsTheSavingAfterTheUsersOptions is exactly this name.
        QCoreApplication::setApplicationName(QStringLiteral("Ormavel"));
        // Each test gets its own cipher factory. It is destroyed in the destructor, after the test
        // body's forms are gone.
        EXPECT_TRUE(CCipherFactory::CreateInstance().IsntError());
    }
    ~OptionsForm() override { CCipherFactory::DestroyInstance(); }

    // A dialog on the stored options, shown without its own loop.
    std::unique_ptr<TfrmOptions> Open()
    {
        // The dialog is shown modelessly so the test can drive its controls directly. Waiting for
        // exposure makes the focus and visibility checks meaningful.
        auto form = std::make_unique<TfrmOptions>(core);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }
    // Clicks OK; true when the dialog ended with OK.
    static bool ClickOK(TfrmOptions& form)
    {
        CDialogDriver::Click(form, "btnOK");
        // When a check refuses the OK, the result is not mrOk and the dialog stays open for the
        // next attempt.
        return form.ModalResult() == Ui::mrOk;
    }

    CHelpCore core;
};

TEST_F(OptionsForm, WithNothingStoredTheDefaultsAreShownAndSaved)
{
    auto form = Open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("选项设置"));
    EXPECT_EQ(form->size(), QSize(412, 252));
    EXPECT_TRUE(Get<QCheckBox>(*form, "chkSingleInstance")->isChecked());
    EXPECT_TRUE(Get<QCheckBox>(*form, "ckbImageBuilder")->isChecked());
    EXPECT_TRUE(Get<QRadioButton>(*form, "rgActionAfterCloseMainWinItem1")->isChecked());
    EXPECT_EQ(Get<QComboBox>(*form, "cbbSysSuspendAction")->currentText(), QStringLiteral("卸载加密镜像"));
    EXPECT_EQ(Get<QComboBox>(*form, "cbbDefCompressAlgorithm")->currentText(), QStringLiteral("ZIP压缩算法"));
    EXPECT_EQ(Get<QComboBox>(*form, "cbbDefCompressLevel")->currentText(), QStringLiteral("标准压缩级别"));
    EXPECT_EQ(Get<QComboBox>(*form, "cbbDefCipherAlgorithm")->currentText(), QStringLiteral("AES加密算法"));
    EXPECT_EQ(Get<QComboBox>(*form, "cbbDefCipherMode")->currentText(), QStringLiteral("CFB加密模式"));
    EXPECT_EQ(Get<QComboBox>(*form, "cbbCheckPeriod")->currentText(), QStringLiteral("每周"));
    EXPECT_FALSE(Get<QCheckBox>(*form, "cbbUserProxy")->isChecked());
    EXPECT_FALSE(Get<QGroupBox>(*form, "gbProxy")->isEnabled());
    // No proxy type is selected by default, and OK stores that empty choice as 0xFFFFFFFF.
    EXPECT_EQ(Get<QComboBox>(*form, "cbbProxyType")->currentIndex(), -1);
    // A port of 0 is shown as an empty spin box rather than as "0".
    EXPECT_EQ(Get<QSpinBox>(*form, "sedtProxyPort")->text(), QString()) << "no port shows empty";
    EXPECT_TRUE(Get<QPushButton>(*form, "btnOK")->isDefault());
    // Nothing reaches the registry until OK is clicked.
    EXPECT_FALSE(Dword(HKEY_CURRENT_USER, kOptions, "DefCipherMode").has_value()) << "nothing before OK";

    ASSERT_TRUE(ClickOK(*form));
    struct SValue {
        HKEY root;
        const char* path;
        const char* name;
        uint32_t value;
    };
    // The defaults as stored: the weekly period saves 7 days, the AES entry saves its id 3, and
    // the CFB mode saves 2. The suspend action lands in both hives.
    const SValue saved[] = {
        {HKEY_CURRENT_USER, kOptions, "TrueIfSingleInstance", 1},
        {HKEY_CURRENT_USER, kOptions, "TrueIfAddAllImageToImgDB", 1},
        {HKEY_CURRENT_USER, kOptions, "ActionWhenSysSuspend", 1},
        {HKEY_CURRENT_USER, kOptions, "ActionAfterCloseMainWin", 1},
        {HKEY_CURRENT_USER, kOptions, "DefCompressAlgorithm", 1},
        {HKEY_CURRENT_USER, kOptions, "DefCompressLevel", 3},
        {HKEY_CURRENT_USER, kOptions, "DefCipherAlgorithm", 3},
        {HKEY_CURRENT_USER, kOptions, "DefCipherMode", 2},
        {HKEY_LOCAL_MACHINE, kOptions, "ActionWhenSysSuspend", 1},
        {HKEY_CURRENT_USER, kAutoUpdate, "AutoUpdateInterval", 7},
        {HKEY_CURRENT_USER, kAutoUpdate, "ProxyEnabled", 0},
        {HKEY_CURRENT_USER, kAutoUpdate, "ProxyType", 0xFFFFFFFF},
        {HKEY_CURRENT_USER, kAutoUpdate, "ProxyPort", 0},
    };
    for (const SValue& value : saved)
        EXPECT_EQ(Dword(value.root, value.path, value.name), value.value) << value.name;
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr"), "");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kAutoUpdate, "UserName"), "");
    // Even an empty password is stored in its protected form, which begins with
    // kProxyPasswordPrefix.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kAutoUpdate, "UserPasswd")->rfind(kProxyPasswordPrefix, 0), 0u);
    EXPECT_FALSE(Dword(HKEY_CURRENT_USER, kOptions, "Skin").has_value()) << "the skin is the menu's";
}

TEST_F(OptionsForm, TheListsHoldTheCoresEntriesEachWithItsId)
{
    auto form = Open();
    // Item data becomes the id, and -1 stands for an item without data, which marks the lists that
    // go by position instead of id.
    const auto entries = [&](const char* name) {
        std::vector<std::pair<int, std::string>> list;
        const auto* box = Get<QComboBox>(*form, name);
        for (int i = 0; i < box->count(); ++i) {
            const QVariant id = box->itemData(i);
            list.emplace_back(id.isValid() ? id.toInt() : -1, box->itemText(i).toStdString());
        }
        return list;
    };
    using Entries = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(entries("cbbDefCompressAlgorithm"), (Entries{{0, "无算法(将不压缩)"}, {1, "ZIP压缩算法"}}));
    EXPECT_EQ(entries("cbbDefCompressLevel"), (Entries{{1, "最快压缩级别"},
                                                       {2, "较快压缩级别"},
                                                       {3, "标准压缩级别"},
                                                       {4, "较好压缩级别"},
                                                       {5, "最好压缩级别"}}));
    EXPECT_EQ(entries("cbbDefCipherAlgorithm"),
              (Entries{{0, "无算法(将不加密)"}, {1, "DES加密算法"}, {2, "IDEA加密算法"}, {3, "AES加密算法"},
                       {4, "GOST加密算法"}, {5, "CAST-256加密算法"}, {6, "Twofish(256)加密算法"},
                       {7, "BLOWFISH加密算法"}, {8, "3DES加密算法"}, {9, "RC6加密算法(弱: 32位密钥)"}}));
    EXPECT_EQ(entries("cbbDefCipherMode"),
              (Entries{{0, "ECB加密模式"}, {1, "CBC加密模式"}, {2, "CFB加密模式"}, {3, "OFB加密模式"}}));
    // These three lists carry no ids, so their stored value is the entry's index.
    EXPECT_EQ(entries("cbbSysSuspendAction"), (Entries{{-1, "不卸载镜像"}, {-1, "卸载加密镜像"}, {-1, "卸载所有镜像"}}));
    EXPECT_EQ(entries("cbbCheckPeriod"), (Entries{{-1, "不检测"}, {-1, "每天"}, {-1, "每周"}, {-1, "每月"}}));
    EXPECT_EQ(entries("cbbProxyType"), (Entries{{-1, "HTTP代理服务器"},
                                                {-1, "SOCKS4代理服务器"},
                                                {-1, "SOCKS4A代理服务器"},
                                                {-1, "SOCKS5代理服务器"}}));
}

// Each list with a known, an unknown, a missing and a text value: the
// entry it shows (by id, or by index for the lists without ids; -1 none)
// and what OK saves.
TEST_F(OptionsForm, EachListShowsItsStoredEntryAndSavesWhatItShows)
{
    // eText stores the string "2", so a case can show whether a textual number is read as a
    // number.
    enum EStored { eDword, eText, eMissing };
    struct SCase {
        HKEY root;
        const char* path;
        const char* name;
        const char* list;
        bool byId;
        EStored stored;
        uint32_t value;
        int shown;
        uint32_t saved;
    };
    const HKEY user = HKEY_CURRENT_USER;
    const HKEY machine = HKEY_LOCAL_MACHINE;
    // Traces: a DWORD of 9 for DefCompressLevel matches no id, so nothing is selected and OK saves
    // the default 3. An unknown cipher 42 also selects nothing but saves 0. A text value behaves
    // exactly as a missing one. An unknown ProxyType saves 0xFFFFFFFF.
    const SCase cases[] = {
        {user, kOptions, "DefCompressAlgorithm", "cbbDefCompressAlgorithm", true, eDword, 0, 0, 0},
        {user, kOptions, "DefCompressAlgorithm", "cbbDefCompressAlgorithm", true, eDword, 77, -1, 0},
        {user, kOptions, "DefCompressAlgorithm", "cbbDefCompressAlgorithm", true, eMissing, 0, 1, 1},
        {user, kOptions, "DefCompressAlgorithm", "cbbDefCompressAlgorithm", true, eText, 0, 1, 1},
        {user, kOptions, "DefCompressLevel", "cbbDefCompressLevel", true, eDword, 5, 5, 5},
        {user, kOptions, "DefCompressLevel", "cbbDefCompressLevel", true, eDword, 9, -1, 3},
        {user, kOptions, "DefCompressLevel", "cbbDefCompressLevel", true, eMissing, 0, 3, 3},
        {user, kOptions, "DefCompressLevel", "cbbDefCompressLevel", true, eText, 0, 3, 3},
        {user, kOptions, "DefCipherAlgorithm", "cbbDefCipherAlgorithm", true, eDword, 6, 6, 6},
        {user, kOptions, "DefCipherAlgorithm", "cbbDefCipherAlgorithm", true, eDword, 42, -1, 0},
        {user, kOptions, "DefCipherAlgorithm", "cbbDefCipherAlgorithm", true, eMissing, 0, 3, 3},
        {user, kOptions, "DefCipherAlgorithm", "cbbDefCipherAlgorithm", true, eText, 0, 3, 3},
        {user, kOptions, "DefCipherMode", "cbbDefCipherMode", true, eDword, 0, 0, 0},
        {user, kOptions, "DefCipherMode", "cbbDefCipherMode", true, eDword, 0x80000000, -1, 0},
        {user, kOptions, "DefCipherMode", "cbbDefCipherMode", true, eMissing, 0, 2, 2},
        {user, kOptions, "DefCipherMode", "cbbDefCipherMode", true, eText, 0, 2, 2},
        {machine, kOptions, "ActionWhenSysSuspend", "cbbSysSuspendAction", false, eDword, 2, 2, 2},
        {machine, kOptions, "ActionWhenSysSuspend", "cbbSysSuspendAction", false, eDword, 9, -1, 0xFFFFFFFF},
        {machine, kOptions, "ActionWhenSysSuspend", "cbbSysSuspendAction", false, eMissing, 0, 1, 1},
        {machine, kOptions, "ActionWhenSysSuspend", "cbbSysSuspendAction", false, eText, 0, 1, 1},
        {user, kAutoUpdate, "ProxyType", "cbbProxyType", false, eDword, 3, 3, 3},
        {user, kAutoUpdate, "ProxyType", "cbbProxyType", false, eDword, 7, -1, 0xFFFFFFFF},
        {user, kAutoUpdate, "ProxyType", "cbbProxyType", false, eMissing, 0, -1, 0xFFFFFFFF},
        {user, kAutoUpdate, "ProxyType", "cbbProxyType", false, eText, 0, -1, 0xFFFFFFFF},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.stored << " " << c.value);
        // The value is deleted first so the previous case's value does not carry over into this
        // one.
        DeleteValue(c.root, c.path, c.name);
        if (c.stored == eDword)
            PutDword(c.root, c.path, c.name, c.value);
        else if (c.stored == eText)
            PutText(c.root, c.path, c.name, "2");
        auto form = Open();
        const auto* list = Get<QComboBox>(*form, c.list);
        // Yields -1 when nothing is selected. Otherwise it is the item's id for lists with ids, or
        // its index for the others.
        const int shown = list->currentIndex() < 0 ? -1 : c.byId ? list->currentData().toInt() : list->currentIndex();
        EXPECT_EQ(shown, c.shown);
        ASSERT_TRUE(ClickOK(*form));
        EXPECT_EQ(Dword(c.root, c.path, c.name), c.saved);
        // A machine-hive value is also copied into the user's Options key, so both copies are
        // checked.
        if (c.root == machine) {
            EXPECT_EQ(Dword(user, kOptions, c.name), c.saved) << "the user's copy is written too";
        }
    }
}

TEST_F(OptionsForm, TheIntervalShowsAsItsPeriodAndSavesAsThePeriodsDays)
{
    struct SCase {
        uint32_t stored;
        const char* shown;
        uint32_t saved;
    };
    // Traces: 3 and 6 show daily and save 1. 7 through 28 show weekly and save 7. 29 shows monthly
    // and saves 30. 0xFFFFFFFB, which is -5 when read as signed, shows never and saves 0.
    const SCase cases[] = {
        {0, "不检测", 0}, {3, "每天", 1},  {6, "每天", 1},           {7, "每周", 7},
        {14, "每周", 7},  {28, "每周", 7}, {29, "每月", 30}, {0xFFFFFFFB, "不检测", 0}, // -5: never, as the check takes it
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.stored);
        PutDword(HKEY_CURRENT_USER, kAutoUpdate, "AutoUpdateInterval", c.stored);
        auto form = Open();
        EXPECT_EQ(Get<QComboBox>(*form, "cbbCheckPeriod")->currentText(), QString::fromUtf8(c.shown));
        ASSERT_TRUE(ClickOK(*form));
        // The value is read back through the version check's own reader, as a signed int32.
        EXPECT_EQ(ReadAutoUpdateSettings().interval, static_cast<int32_t>(c.saved));
    }
}

TEST_F(OptionsForm, OtherStoredValuesShowAsWhatTheyMean)
{
    PutDword(HKEY_CURRENT_USER, kOptions, "TrueIfSingleInstance", 0);
    // Any non-zero value shows as checked, and OK normalises this 5 to 1.
    PutDword(HKEY_CURRENT_USER, kOptions, "TrueIfAddAllImageToImgDB", 5);
    PutDword(HKEY_CURRENT_USER, kOptions, "ActionAfterCloseMainWin", 7); // any but 0 minimises
    // A 100000-character address that is never edited must come back byte for byte after OK.
    PutText(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr", std::string(100000, 'p'));
    auto form = Open();
    EXPECT_FALSE(Get<QCheckBox>(*form, "chkSingleInstance")->isChecked());
    EXPECT_TRUE(Get<QCheckBox>(*form, "ckbImageBuilder")->isChecked());
    EXPECT_TRUE(Get<QRadioButton>(*form, "rgActionAfterCloseMainWinItem1")->isChecked());
    ASSERT_TRUE(ClickOK(*form));
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kOptions, "TrueIfAddAllImageToImgDB"), 1u);
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kOptions, "ActionAfterCloseMainWin"), 1u);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr"), std::string(100000, 'p'))
        << "an untouched text is saved whole";

    PutDword(HKEY_CURRENT_USER, kOptions, "ActionAfterCloseMainWin", 0);
    // The assignment replaces the dialog only after the new one has been opened, so two dialogs
    // exist for a moment.
    form = Open();
    EXPECT_TRUE(Get<QRadioButton>(*form, "rgActionAfterCloseMainWinItem0")->isChecked());
}

TEST_F(OptionsForm, TheChoicesEnableWhatDependsOnThem)
{
    PutDword(HKEY_CURRENT_USER, kOptions, "DefCompressAlgorithm", 0);
    // A stored ProxyEnabled of 1 starts the proxy box checked and its group enabled.
    PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyEnabled", 1);
    auto form = Open();
    auto* compressors = Get<QComboBox>(*form, "cbbDefCompressAlgorithm");
    auto* ciphers = Get<QComboBox>(*form, "cbbDefCipherAlgorithm");
    auto* proxy = Get<QCheckBox>(*form, "cbbUserProxy");
    EXPECT_FALSE(Get<QLabel>(*form, "lblDefCompressLevel")->isEnabled()) << "no compression: no level";
    EXPECT_FALSE(Get<QComboBox>(*form, "cbbDefCompressLevel")->isEnabled());
    EXPECT_TRUE(Get<QComboBox>(*form, "cbbDefCipherMode")->isEnabled()) << "AES has its mode";
    EXPECT_TRUE(Get<QGroupBox>(*form, "gbProxy")->isEnabled()) << "the stored proxy is in use";

    compressors->setCurrentIndex(1);
    EXPECT_TRUE(Get<QLabel>(*form, "lblDefCompressLevel")->isEnabled());
    EXPECT_TRUE(Get<QComboBox>(*form, "cbbDefCompressLevel")->isEnabled());
    ciphers->setCurrentIndex(0);
    EXPECT_FALSE(Get<QLabel>(*form, "lblDefCipherMode")->isEnabled());
    EXPECT_FALSE(Get<QComboBox>(*form, "cbbDefCipherMode")->isEnabled());
    // The box starts checked from the stored value, so this click unchecks it and disables the
    // group.
    proxy->click();
    EXPECT_FALSE(proxy->isChecked());
    EXPECT_FALSE(Get<QGroupBox>(*form, "gbProxy")->isEnabled());
}

TEST_F(OptionsForm, AUsedProxyIsAskedForItsTypeAddressAndPortOnItsPage)
{
    auto form = Open();
    auto* pages = Get<QTabWidget>(*form, "pctlSettings");
    // Each refused OK should switch to the auto-update page and focus the first missing field. The
    // fill step then supplies that field, so the next OK reaches the next check: type, then
    // address, then port.
    ASSERT_EQ(pages->currentWidget()->objectName(), QStringLiteral("tabGeneral"));
    Get<QCheckBox>(*form, "cbbUserProxy")->setChecked(true);

    struct SStep {
        const char* message;
        const char* focused;
        std::function<void()> fill;
    };
    const SStep steps[] = {
        {"请设置代理服务器类型", "cbbProxyType", [&] { Get<QComboBox>(*form, "cbbProxyType")->setCurrentIndex(3); }},
        {"请设置代理服务器地址", "edtProxyAddr",
         [&] { CDialogDriver::Type(*form, "edtProxyAddr", QStringLiteral("proxy.example")); }},
        {"请设置代理服务器端口号", "sedtProxyPort",
         [&] { CDialogDriver::Type(*form, "sedtProxyPort", QStringLiteral("1080")); }},
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.message);
        // Going back to the first page each round ensures the page switch is observed again.
        pages->setCurrentIndex(0);
        {
            // The driver is scoped to this one OK, so its expectation covers only the box raised
            // here.
            CDialogDriver driver;
            ExpectBox(driver, step.message, "Ormavel2004", QMessageBox::Critical);
            EXPECT_FALSE(ClickOK(*form));
        }
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("tabAutoUpdate"));
        EXPECT_TRUE(HasFocus(*form, step.focused));
        // A refused OK writes nothing, not even the options on other pages.
        EXPECT_FALSE(Dword(HKEY_CURRENT_USER, kOptions, "TrueIfSingleInstance").has_value()) << "nothing saved";
        step.fill();
    }
    CDialogDriver::Type(*form, "edtUserName", QStringLiteral("alice"));
    CDialogDriver::Type(*form, "edtUserPasswd", QStringLiteral("typed-secret-1"));
    ASSERT_TRUE(ClickOK(*form));

    // The version check reads what the dialog wrote.
    const SAutoUpdateSettings settings = ReadAutoUpdateSettings();
    EXPECT_TRUE(settings.proxy.enabled);
    EXPECT_EQ(settings.proxy.type, 3);
    EXPECT_EQ(settings.proxy.host, "proxy.example");
    EXPECT_EQ(settings.proxy.port, 1080);
    EXPECT_EQ(settings.proxy.user, "alice");
    EXPECT_EQ(settings.proxy.password.View(), "typed-secret-1");
    // Nothing was stored for the interval, so it holds the weekly default of 7.
    EXPECT_EQ(settings.interval, 7);
}

TEST_F(OptionsForm, AUsedProxyIsSavedOnlyWithAPortFrom1To65535)
{
    struct SCase {
        std::optional<uint32_t> stored; // none: typed
        const char* typed;
        std::optional<uint32_t> saved; // none: the port is asked for
    };
    // Traces: a typed 0 is refused. Stored 65536 and 70000 show empty and are refused, while a
    // stored 443 is kept. A refused OK leaves the stored port unchanged.
    const SCase cases[] = {
        {std::nullopt, "1", 1u},   {std::nullopt, "65535", 65535u}, {std::nullopt, "0", std::nullopt},
        {65536u, "", std::nullopt}, {70000u, "", std::nullopt},      {443u, "", 443u},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.stored ? *c.stored : 0) << " " << c.typed);
        PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyEnabled", 1);
        PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyType", 0);
        PutText(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr", "proxy.example");
        // In the typed cases 0 is stored so the field starts empty and the typed text is its only
        // content.
        PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyPort", c.stored.value_or(0));
        auto form = Open();
        auto* port = Get<QSpinBox>(*form, "sedtProxyPort");
        if (c.stored && *c.stored > 65535) {
            EXPECT_EQ(port->text(), QString()) << "a port that cannot be shows empty";
        }
        if (!c.stored)
            CDialogDriver::Type(*form, "sedtProxyPort", QString::fromLatin1(c.typed));
        CDialogDriver driver;
        // The port message is expected only for the cases that must be refused.
        if (!c.saved)
            ExpectBox(driver, "请设置代理服务器端口号", "Ormavel2004", QMessageBox::Critical);
        EXPECT_EQ(ClickOK(*form), c.saved.has_value());
        // For example, a stored 70000 is refused and stays at 70000, and a typed 65535 is saved as
        // 65535.
        EXPECT_EQ(Dword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyPort"), c.saved ? *c.saved : c.stored.value_or(0));
    }
}

TEST_F(OptionsForm, WithoutTheProxyOKAsksNothingAndKeepsTheProxyValuesAsTheyStand)
{
    PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyType", 2);
    PutText(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr", "proxy.example");
    // This port is out of range, but with the proxy off no check runs. The field shows it as
    // empty, so OK saves 0.
    PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyPort", 70000);
    // The name is stored as code-page bytes and must be shown decoded.
    PutText(HKEY_CURRENT_USER, kAutoUpdate, "UserName", Cp936("用户"));
    auto form = Open();
    EXPECT_EQ(Get<QLineEdit>(*form, "edtUserName")->text(), QStringLiteral("用户"));
    ASSERT_TRUE(ClickOK(*form)) << "no check, no message";
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyEnabled"), 0u);
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyType"), 2u);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr"), "proxy.example");
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyPort"), 0u) << "the field showed no port";
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kAutoUpdate, "UserName"), Cp936("用户"));
    EXPECT_FALSE(ReadAutoUpdateSettings().proxy.enabled);
}

TEST_F(OptionsForm, TextsAreShownAndStoredInTheirCodePage)
{
    PutText(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr", Cp936("代理.example"));
    auto form = Open();
    EXPECT_EQ(Get<QLineEdit>(*form, "edtProxyAddr")->text(), QStringLiteral("代理.example"));
    // Checking the box enables the group so typing reaches its edits. Unchecking it again before
    // OK skips the proxy checks.
    Get<QCheckBox>(*form, "cbbUserProxy")->click(); // the proxy's fields take input
    // The appended emoji has no code-page form, so the edit refuses it and keeps only the first
    // part.
    CDialogDriver::Type(*form, "edtUserName", QStringLiteral("用户") + QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(Get<QLineEdit>(*form, "edtUserName")->text(), QStringLiteral("用户"))
        << "what the code page cannot hold is refused";
    Get<QCheckBox>(*form, "cbbUserProxy")->click();
    ASSERT_TRUE(ClickOK(*form));
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr"), Cp936("代理.example"));
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kAutoUpdate, "UserName"), Cp936("用户"));
}

TEST_F(OptionsForm, AMachineKeyThatCannotBeWrittenStopsTheSavingAfterTheUsersOptions)
{
    ::mkdir((test::StateRootPath() + "/config").c_str(), 0755);
    std::ofstream(test::StateRootPath() + "/config/machine-registry") << "read-only\n";
    PutDword(HKEY_CURRENT_USER, kAutoUpdate, "AutoUpdateInterval", 14);
    auto form = Open();
    Get<QCheckBox>(*form, "chkSingleInstance")->setChecked(false);
    // Choosing the daily period would save 1, so the interval still reading 14 afterwards shows
    // that the auto-update values were never written.
    Get<QComboBox>(*form, "cbbCheckPeriod")->setCurrentIndex(1);
    {
        CDialogDriver driver;
        ExpectBox(driver, "程序异常,不能保存设置", "Ormavel", QMessageBox::Critical);
        EXPECT_FALSE(ClickOK(*form));
    }
    EXPECT_TRUE(form->isVisible()) << "the dialog stays";
    // The user's options, written before the machine key, are already stored even though OK
    // failed.
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kOptions, "TrueIfSingleInstance"), 0u);
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kOptions, "ActionWhenSysSuspend"), 1u);
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kOptions, "DefCipherMode"), 2u) << "every user option was written";
    // Saving order shown here: user options first, then the machine value, which fails, and then
    // the auto-update values are not reached.
    EXPECT_FALSE(Dword(HKEY_LOCAL_MACHINE, kOptions, "ActionWhenSysSuspend").has_value());
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kAutoUpdate, "AutoUpdateInterval"), 14u) << "the version check's are not";
    EXPECT_FALSE(Dword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyEnabled").has_value());
}

TEST_F(OptionsForm, CancelLeavesBothHivesAsTheyWere)
{
    PutDword(HKEY_LOCAL_MACHINE, kOptions, "ActionWhenSysSuspend", 2);
    PutDword(HKEY_CURRENT_USER, kOptions, "DefCipherAlgorithm", 6);
    PutText(HKEY_CURRENT_USER, kAutoUpdate, "UserPasswd", "plain-secret");
    const std::string before = DumpRegistry();
    // Checking the dump for a planted value confirms that the dump actually captured the hive and
    // is not empty.
    ASSERT_NE(before.find("DefCipherAlgorithm"), std::string::npos) << before;

    CDialogDriver driver;
    // With ShowModal, the driver acts on the dialog from inside its own loop, changing fields on
    // every page before Cancel.
    driver.Expect("frmOptions", [](QWidget& form) {
        Get<QCheckBox>(form, "chkSingleInstance")->setChecked(false);
        Get<QComboBox>(form, "cbbSysSuspendAction")->setCurrentIndex(0);
        Get<QComboBox>(form, "cbbDefCipherAlgorithm")->setCurrentIndex(3);
        Get<QCheckBox>(form, "cbbUserProxy")->setChecked(true);
        CDialogDriver::Type(form, "edtProxyAddr", QStringLiteral("proxy.example"));
        CDialogDriver::Click(form, "btnCancel");
    });
    TfrmOptions form(core);
    EXPECT_EQ(form.ShowModal(), Ui::mrCancel);
    // Comparing whole dumps shows that Cancel wrote nothing to either hive.
    EXPECT_EQ(DumpRegistry(), before);
}

TEST_F(OptionsForm, TheProxyPasswordIsNeverStoredInTheClear)
{
    // A password stored in the clear, by hand or by an older version.
    PutText(HKEY_CURRENT_USER, kAutoUpdate, "UserPasswd", "plain-secret");
    auto form = Open();
    auto* password = Get<QLineEdit>(*form, "edtUserPasswd");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(password->displayText().contains(QStringLiteral("plain"))) << "bullets only";
    // "plain-secret" has 12 characters, so the field shows 12 bullets.
    EXPECT_EQ(password->displayText().size(), 12);
    ASSERT_TRUE(ClickOK(*form));
    std::string stored = Text(HKEY_CURRENT_USER, kAutoUpdate, "UserPasswd").value_or("");
    // OK rewrites the clear value in protected form, with the prefix, and the clear text no longer
    // appears in it.
    EXPECT_EQ(stored.rfind(kProxyPasswordPrefix, 0), 0u) << stored;
    EXPECT_EQ(stored.find("plain-secret"), std::string::npos);
    CSecretText back;
    ASSERT_TRUE(UnprotectProxyPassword(stored, back).IsntError());
    EXPECT_EQ(back.View(), "plain-secret") << "rewritten, not lost";

    // A typed one never reaches the hive's files in the clear.
    form = Open();
    Get<QCheckBox>(*form, "cbbUserProxy")->click(); // the proxy's fields take input
    password = Get<QLineEdit>(*form, "edtUserPasswd");
    password->setFocus();
    // Selecting all and deleting empties the field, so the typed password replaces the old one.
    password->selectAll();
    QTest::keyClick(password, Qt::Key_Delete);
    CDialogDriver::Type(*form, "edtUserPasswd", QStringLiteral("typed-secret-2"));
    Get<QCheckBox>(*form, "cbbUserProxy")->click();
    ASSERT_TRUE(ClickOK(*form));
    stored = Text(HKEY_CURRENT_USER, kAutoUpdate, "UserPasswd").value_or("");
    ASSERT_TRUE(UnprotectProxyPassword(stored, back).IsntError());
    EXPECT_EQ(back.View(), "typed-secret-2");
    // Both the database and its write-ahead log are scanned for the typed password.
    EXPECT_EQ(UserHiveBytes().find("typed-secret-2"), std::string::npos);
}

TEST_F(OptionsForm, RC6AsTheDefaultCipherIsChosenOnlyAfterAWarning)
{
    const char* warning =
        "RC6在本系统中只使用32位有效密钥，可被穷举破解，用它新建的镜像不安全。建议使用AES。是否仍然将RC6设为默认加密算法?";
    auto form = Open();
    auto* ciphers = Get<QComboBox>(*form, "cbbDefCipherAlgorithm");
    // RC6 is located by its id 9, not by its position in the list.
    const int rc6 = ciphers->findData(9);
    EXPECT_EQ(ciphers->itemText(rc6), QStringLiteral("RC6加密算法(弱: 32位密钥)"));
    // Starting from id 6 gives No an earlier choice to go back to.
    ciphers->setCurrentIndex(ciphers->findData(6));
    {
        CDialogDriver driver;
        driver.Expect("MessageBox", [&](QWidget& box) {
            auto& message = static_cast<QMessageBox&>(box);
            EXPECT_EQ(message.text(), QString::fromUtf8(warning));
            EXPECT_EQ(message.windowTitle(), QStringLiteral("Ormavel2004"));
            EXPECT_EQ(message.icon(), QMessageBox::Warning);
            // No is the default button, so pressing Enter keeps the previous cipher.
            EXPECT_EQ(message.defaultButton()->objectName(), QStringLiteral("btnNo"));
            CDialogDriver::Click(box, "btnNo");
        });
        // The warning appears during setCurrentIndex itself, before the selection is accepted.
        ciphers->setCurrentIndex(rc6);
    }
    EXPECT_EQ(ciphers->currentData().toInt(), 6) << "No goes back to the cipher chosen before";
    {
        CDialogDriver driver;
        ExpectBox(driver, warning, "Ormavel2004", QMessageBox::Warning, "btnYes");
        ciphers->setCurrentIndex(rc6);
    }
    EXPECT_EQ(ciphers->currentData().toInt(), 9);
    ASSERT_TRUE(ClickOK(*form));
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kOptions, "DefCipherAlgorithm"), 9u);

    // Once chosen, it loads without a question.
    CDialogDriver none;
    form = Open();
    EXPECT_EQ(Get<QComboBox>(*form, "cbbDefCipherAlgorithm")->currentData().toInt(), 9);
}

TEST_F(OptionsForm, HelpShowsTheOptionsPage)
{
    auto form = Open();
    CDialogDriver::Click(*form, "btnHelp");
    ASSERT_EQ(core.helpTopics.size(), 1u);
    // The request must carry the dialog's window handle rather than null.
    EXPECT_NE(core.helpTopics[0].first, nullptr) << "the dialog's window";
    EXPECT_EQ(core.helpTopics[0].second, 0x80000016u);
}

TEST_F(OptionsForm, Screenshots)
{
    // The proxy values are stored enabled and filled, so the auto-update page is captured with its
    // group active and populated.
    PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyEnabled", 1);
    PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyType", 2);
    PutText(HKEY_CURRENT_USER, kAutoUpdate, "ProxyAddr", "proxy.example.com");
    PutDword(HKEY_CURRENT_USER, kAutoUpdate, "ProxyPort", 65535);
    PutText(HKEY_CURRENT_USER, kAutoUpdate, "UserName", "administrator");
    auto form = Open();
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    auto* pages = Get<QTabWidget>(*form, "pctlSettings");
    // Every page under the built-in look and each skin.
    TfrmSkinEngine skins(core, GetSkinDLLHandle());
    // The loop starts at the built-in look. Since kBuiltInSkinId is negative, the step jumps to
    // kFirstSkinId and then counts up to kLastSkinId.
    for (int32_t skin = kBuiltInSkinId; skin <= kLastSkinId; skin = skin < 0 ? kFirstSkinId : skin + 1) {
        skins.ApplySkin(skin);
        ASSERT_EQ(skins.SkinId(), skin);
        for (int page = 0; page < pages->count(); ++page) {
            SCOPED_TRACE(testing::Message() << skin << " page " << page);
            pages->setCurrentIndex(page);
            QApplication::processEvents();
            const QString look = skin == kBuiltInSkinId ? QStringLiteral("builtin") : QString::number(skin);
            // Files are named frmOptions-<look>-<page>.png, where look is "builtin" or the skin's
            // number.
            const QString png = QStringLiteral(QVT_SCREENSHOT_DIR "/frmOptions-%1-%2.png").arg(look).arg(page);
            for (const std::string& problem : Ui::test::GrabAndCheck(*form, png))
                ADD_FAILURE() << problem;
        }
    }
    // The built-in look is restored so the message box below is captured under it.
    skins.ApplySkin(kBuiltInSkinId);
    // A check's message, over the dialog.
    Get<QLineEdit>(*form, "edtProxyAddr")->clear();
    CDialogDriver driver;
    driver.Expect("MessageBox", [](QWidget& box) {
        for (const std::string& problem : Ui::test::GrabAndCheck(box, QStringLiteral(QVT_SCREENSHOT_DIR
                                                                                      "/frmOptions-check.png")))
            ADD_FAILURE() << problem;
        CDialogDriver::Click(box, "btnOK");
    });
    // The OK is refused because the check fails, and the message it raises is captured by the
    // driver above.
    EXPECT_FALSE(ClickOK(*form));
}

} // namespace
} // namespace Qvt
