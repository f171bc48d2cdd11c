// The core's public-key callback on the real library and SoftHSM2 tokens:
// the session search under the busy dialog with the module setting, the PIN
// prompt with the key's record, and the error box's text from the library.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>

#include <cstring>
#include <filesystem>
#include <functional>

#include "Base/Win32Error.h"
#include "External/Halvorn/tests/TokenFixture.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/Ui/CoreDialogs.h"
#include "QvtCoreDLL/Ui/HalvornCallback.h"
#include "QvtCoreDLL/Ui/PassphrasePrompt.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;
using Halvorn::test::CTokenFixture;
using Halvorn::test::WindowsPath;
using Ui::test::CDialogDriver;

// What RefreshSession answers when the module setting names a file that does not exist, as the
// case table expects.
constexpr int32_t kNoModule = -499973;
// What RefreshSession answers when the module loads but offers no token.
constexpr int32_t kNoToken = -499975;

// Writes PKCS11DLL under the product key of the given root with any type and raw bytes, creating
// the key if needed, so cases can store a string, an empty string or a number.
void SetValue(HKEY root, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, kQvtProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "PKCS11DLL", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetModule(HKEY root, const std::string& module)
{
    // The size includes the terminating NUL, so the empty string is written as one byte.
    SetValue(root, REG_SZ, module.c_str(), static_cast<DWORD>(module.size() + 1));
}

class HalvornCallback : public ::testing::Test {
protected:
    HalvornCallback()
    {
        // Makes sure the shared application exists before any dialog is shown.
        Ui::test::TestApplication();
        // The installation folder holds the library.
        const std::string folder = WindowsPath(std::filesystem::path(HALVORN_LIBRARY).parent_path().string());
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kQvtProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, kQvtRootValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                 static_cast<DWORD>(folder.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        std::string path;
        // Expects the lookup to succeed, with a default CErrorState, and to fill in the full path
        // of the library.
        EXPECT_EQ(InstallFolderFilePath("Halvorn.dll", kQvtProductKey, kQvtRootValue, HKEY_LOCAL_MACHINE, path),
                  CErrorState());
        // The holder loads the library from that path and is given the callback's address for the
        // session search and the PIN prompt.
        mHolder.SetLibraryPath(path);
        mHolder.SetCallback(&mCallback);
    }

    // Runs the session search, expecting the busy dialog.
    int32_t Search()
    {
        CDialogDriver driver;
        driver.Expect("frmAppBusy", [](QWidget& w) {
            EXPECT_EQ(CDialogDriver::LabelText(w, "lblMessage"),
                      QStringLiteral("请稍候, 程序正在搜索当前可用的智能卡以及数字证书..."));
        });
        return mCallback.RefreshSession(&mHolder);
    }

    // Declared first, so the tokens exist before the callback and holder are built and are
    // destroyed after them.
    CTokenFixture mTokens;
    CDynHalvornCallback mCallback;
    // Declared after mCallback, whose address it holds, so it is destroyed first.
    CDynHalvornHelper mHolder;
};

TEST_F(HalvornCallback, TheSearchOpensTheSessionOnTheModuleSettingThenRefreshesIt)
{
    const std::string softHsm = WindowsPath(Halvorn::test::kSoftHsmModule);
    // A DWORD to store where a string is read, checking that a non-string HKCU value is passed
    // over.
    const DWORD number = 1;
    struct Case {
        const char* what;
        std::function<void()> setting;
        int32_t answer;
    } cases[] = {
        {"HKCU's value", [&] { SetModule(HKEY_CURRENT_USER, softHsm); }, 0},
        {"HKCU empty, HKLM's value",
         [&] {
             SetModule(HKEY_CURRENT_USER, "");
             SetModule(HKEY_LOCAL_MACHINE, softHsm);
         },
         0},
        {"HKCU a number, HKLM's value",
         [&] {
             SetValue(HKEY_CURRENT_USER, REG_DWORD, &number, sizeof number);
             SetModule(HKEY_LOCAL_MACHINE, softHsm);
         },
         0},
        // Without a setting, the machine's PKCS#11 proxy, which reaches the
        // SoftHSM2 tokens too.
        {"HKCU a number, HKLM none: the machine's proxy",
         [&] {
             SetValue(HKEY_CURRENT_USER, REG_DWORD, &number, sizeof number);
             SetModule(HKEY_LOCAL_MACHINE, "");
         },
         0},
        {"a module that is not there", [&] { SetModule(HKEY_CURRENT_USER, "Z:\\nowhere\\p11.so"); }, kNoModule},
        {"a module with no token", [&] { SetModule(HKEY_CURRENT_USER, WindowsPath(Halvorn::test::kOpenScModule)); },
         kNoToken},
    };
    // Registry values carry from one case to the next, because no case deletes any; for example,
    // the third case overwrites HKCU's empty string with a number while HKLM's value remains.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setting();
        // A fresh holder for each case starts without a session; it shares the library path and
        // the callback.
        CDynHalvornHelper holder;
        holder.SetLibraryPath(mHolder.LibraryPath());
        holder.SetCallback(&mCallback);
        CDialogDriver driver;
        // A busy dialog is expected, but its content is not checked.
        driver.Expect("frmAppBusy", [](QWidget&) {});
        EXPECT_EQ(mCallback.RefreshSession(&holder), c.answer);
        // A session exists exactly when the answer is 0.
        EXPECT_EQ(holder.HasSession(), c.answer == 0);
    }

    // The last case left the module without a token in HKCU, so the SoftHSM2 module is set again.
    SetModule(HKEY_CURRENT_USER, softHsm);
    ASSERT_EQ(Search(), 0);
    // Keeps the opened session's handle so the refresh can be shown to keep it.
    const uint32_t session = *mHolder.SessionSlot();
    ASSERT_NE(session, 0u);
    // With a session, the search refreshes it.
    EXPECT_EQ(Search(), 0);
    EXPECT_EQ(*mHolder.SessionSlot(), session);
}

TEST_F(HalvornCallback, TheHoldersFirstUseSearchesThroughTheCallback)
{
    SetModule(HKEY_CURRENT_USER, WindowsPath(Halvorn::test::kSoftHsmModule));
    CDialogDriver driver;
    driver.Expect("frmAppBusy", [](QWidget&) {});
    // GetSession on a holder without a session starts the search through the callback, which shows
    // the busy dialog.
    EXPECT_NE(mHolder.GetSession(), 0u);
    EXPECT_NE(mHolder.GetSession(), 0u); // once open, no second search
}

TEST_F(HalvornCallback, AskKeyPassphraseAnswersEnteredCancelledAndFailed)
{
    SetModule(HKEY_CURRENT_USER, WindowsPath(Halvorn::test::kSoftHsmModule));
    // The key's record, passed to the prompt; the label the prompt shows is built from it.
    const std::vector<uint8_t> keyA = Halvorn::test::KeyA();
    ASSERT_EQ(Search(), 0);

    uint8_t buffer[8];
    // Filling with 0xAA shows which bytes the answer writes.
    std::memset(buffer, 0xAA, sizeof buffer);
    // On input, the buffer's capacity of 8; on output, the passphrase's length.
    uint32_t length = sizeof buffer;
    SHalvornPromptOptions options{0, 1, 0, nullptr};
    {
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [](QWidget& w) {
            EXPECT_EQ(CDialogDriver::LabelText(w, "lblPassphrase"), QStringLiteral("请输入卡一中Key A的密码"));
            CDialogDriver::Type(w, "edtPassphrase", QStringLiteral("1234"));
            // Ticking read-only is reported back through options.readOnly.
            CDialogDriver::Click(w, "ckbIsReadOnly");
            CDialogDriver::Click(w, "btnOK");
        });
        EXPECT_EQ(mCallback.AskKeyPassphrase(&mHolder, buffer, &length, 0, keyA.data(), &options), 0);
    }
    // Four bytes are written for "1234" and buffer[4] keeps 0xAA, so no terminating NUL is added.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "1234");
    EXPECT_EQ(buffer[4], 0xAA);
    EXPECT_EQ(options.readOnly, 1);
    {
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
        length = sizeof buffer;
        // 1 is the cancelled answer.
        EXPECT_EQ(mCallback.AskKeyPassphrase(&mHolder, buffer, &length, 0, keyA.data(), &options), 1);
    }
    {
        // Longer than the buffer: refused, never cut.
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [](QWidget& w) {
            // Nine characters for an eight-byte buffer.
            CDialogDriver::Type(w, "edtPassphrase", QStringLiteral("123456789"));
            CDialogDriver::Click(w, "btnOK");
        });
        length = sizeof buffer;
        EXPECT_EQ(mCallback.AskKeyPassphrase(&mHolder, buffer, &length, 0, keyA.data(), &options), -499998);
    }
    // Within this scope assertions throw, so passing a null key record and null options can be
    // seen to trip one.
    Qvt::test::ScopedThrowingAsserts asserts;
    EXPECT_THROW(mCallback.AskKeyPassphrase(&mHolder, buffer, &length, 0, nullptr, nullptr),
                 Qvt::test::AssertionFailure);
}

TEST_F(HalvornCallback, WithoutAKeyThePromptKeepsItsOwnLabel)
{
    // The label the prompt shows when no key is given, taken from a direct PromptPassphrase call.
    QString defaultLabel;
    {
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [&](QWidget& w) {
            defaultLabel = CDialogDriver::LabelText(w, "lblPassphrase");
            CDialogDriver::Click(w, "btnCancel");
        });
        char buffer[8];
        uint32_t length = sizeof buffer;
        bool readOnly = false;
        IgnoreError(Core::PromptPassphrase(buffer, length, &length, &readOnly, nullptr, false, false, nullptr),
                    "cancelled; only the label it showed counts");
    }
    CDialogDriver driver;
    driver.Expect("frmPassphrase", [&](QWidget& w) {
        EXPECT_EQ(CDialogDriver::LabelText(w, "lblPassphrase"), defaultLabel);
        CDialogDriver::Click(w, "btnCancel");
    });
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    SHalvornPromptOptions options{0, 0, 0, nullptr};
    // A null key record leaves that label as it is, and cancelling answers 1.
    EXPECT_EQ(mCallback.AskKeyPassphrase(&mHolder, buffer, &length, 0, nullptr, &options), 1);
}

TEST_F(HalvornCallback, TheErrorBoxShowsTheLibrarysTextForItsCode)
{
    CDialogDriver driver;
    driver.Expect("MessageBox", [](QWidget& w) {
        auto* box = qobject_cast<QMessageBox*>(&w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("智能卡的用户密码尚未设置"));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Ormavel"));
        CDialogDriver::Click(w, "btnOK");
    });
    // The code is passed as the unsigned form of -499976; the box's text comes from the library
    // for that code.
    Core::ShowErrorBox(eQvtError_PublicKey, static_cast<uint32_t>(-499976));
}

} // namespace
} // namespace Qvt
