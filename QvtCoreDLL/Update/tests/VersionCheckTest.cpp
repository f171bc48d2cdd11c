// The whole version check on the offscreen platform against a loopback
// server: when it runs (interval, injected clock, the first-use notice),
// what it shows by hand and automatically, what it stores, Cancel and the
// time-out under the busy dialog, and which download addresses open.
#include "QvtCoreDLL/Update/VersionCheck.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Base/Win32Error.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtCoreDLL/Update/tests/LoopbackServers.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/ProxyPassword.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CLoopbackHttpServer;
using Ui::test::CDialogDriver;
using Answer = CLoopbackHttpServer::SAnswer;
using Request = CLoopbackHttpServer::SRequest;

// This fixed clock value is passed to CheckForNewVersion. The tests expect it, unchanged, as the
// stored last-check value after any check that counts.
constexpr double kNow = 46000.25;

class VersionCheck : public ::testing::Test {
protected:
    // TestApplication() is called for every test, so a Qt application exists before any dialog is
    // built.
    VersionCheck() { Ui::test::TestApplication(); }

    // Writes config/version-check under the state root with an "endpoint" line naming the server's
    // default URL. `more` appends further settings, as AStalledServerTimesOutAsAFailure does with
    // its time-outs.
    static void Configure(const CLoopbackHttpServer& server, const char* more = "")
    {
        std::filesystem::create_directories(test::StateRootPath() + "/config");
        std::ofstream(test::StateRootPath() + "/config/version-check") << "endpoint " << server.Url() << "\n" << more;
    }

    // The returned script answers every request the same way: the given status and body, no
    // Location and no stall.
    static CLoopbackHttpServer::Script Reply(std::string body, int status = 200)
    {
        return [body, status](const Request&) { return Answer{status, body, "", false}; };
    }

    // Finds the named control and reads its plain text, whether it is a rich or a plain text edit.
    // Any other control, or no control, gives an empty string.
    static QString Text(QWidget& w, const char* name)
    {
        QWidget* control = CDialogDriver::Find(w, name);
        if (auto* edit = qobject_cast<QTextEdit*>(control))
            return edit->toPlainText();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
            return memo->toPlainText();
        return {};
    }

    // A message box with `text`, closed with OK.
    static CDialogDriver::Handler Box(const QString& text)
    {
        // The handler checks the window title and that one label holds exactly `text`, then
        // presses btnOK so the check can continue.
        return [text](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("Ormavel"));
            bool found = false;
            for (QLabel* label : w.findChildren<QLabel*>())
                found = found || label->text() == text;
            EXPECT_TRUE(found) << text.toStdString();
            CDialogDriver::Click(w, "btnOK");
        };
    }

    // The handler for the busy dialog does nothing, so the dialog has to close by itself when the
    // exchange ends.
    static void Busy(CDialogDriver& driver)
    {
        driver.Expect("frmAppBusy", [](QWidget&) {});
    }
};

TEST_F(VersionCheck, TheFirstAutomaticCheckShowsTheNoticeThenTheNews)
{
    // The reply uses "\r\n" line ends. The dialog text below shows the two NF lines in order,
    // joined with "\n".
    CLoopbackHttpServer server(Reply("V:2.10.0.90\r\nURL:https://brennix.example/dl\r\nNF:\xD0\xC2\r\nNF:two\r\n"));
    Configure(server);
    CDialogDriver driver;
    // On this state, the automatic check first shows the notice with its box unticked. Pressing OK
    // lets the check run and stores the unticked state, which is read back below.
    driver.Expect("frmAutoUpdateMsgBox", [](QWidget& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("新版本检测"));
        EXPECT_TRUE(Text(w, "mmoMemo").endsWith(QStringLiteral("\n\n        更多信息请查阅帮助文件。")));
        EXPECT_FALSE(qobject_cast<QCheckBox*>(CDialogDriver::Find(w, "ckbDisablePrompt"))->isChecked());
        CDialogDriver::Click(w, "btnOK");
    });
    driver.Expect("frmNewVersionNotify", [](QWidget& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Ormavel新版发布"));
        EXPECT_EQ(Text(w, "redtMessage"), QStringLiteral("新\ntwo"));
        EXPECT_TRUE(CDialogDriver::Find(w, "btnUpdateNow")->isEnabled());
        CDialogDriver::Click(w, "btnCancel");
    });
    // false asks for an automatic check; kNow serves as the clock.
    CheckForNewVersion(false, kNow);
    EXPECT_EQ(driver.Pending(), 0u);
    // The value is stored even though the new-version dialog was cancelled.
    EXPECT_EQ(ReadLastUpdateDate(), kNow);
    bool silenced = true;
    EXPECT_TRUE(ReadDisableAutoUpdateMsgBox(silenced));
    EXPECT_FALSE(silenced);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // dlsrc is 0 here, where no source value has been written.
    EXPECT_EQ(requests[0].body, "prod=10000&myver=2.10.00.89&dlsrc=0");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
}

TEST_F(VersionCheck, TheDownloadSourceCannotAddFields)
{
    CLoopbackHttpServer server(Reply("V:2.10.0.89"));
    Configure(server);
    // Silencing the notice keeps it out of the automatic check, so the only effect left to check
    // is the request.
    WriteDisableAutoUpdateMsgBox(true);
    Win32::HKEY key = nullptr;
    ASSERT_EQ(Win32::RegCreateKeyExA(Win32::HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", 0, nullptr, 0,
                                     Win32::KEY_WRITE, nullptr, &key, nullptr),
              Win32::ERROR_SUCCESS);
    // The registry value contains "&", "=", a space and high bytes. The expected body shows it
    // escaped as a single value, so it cannot add a second prod field.
    const char source[] = "cd&prod=1 \xD6\xD0";
    // sizeof source counts the terminating NUL in the written length.
    Win32::RegSetValueExA(key, "dlsrc", 0, Win32::REG_SZ, reinterpret_cast<const Win32::BYTE*>(source), sizeof source);
    Win32::RegCloseKey(key);
    CDialogDriver driver;
    CheckForNewVersion(false, kNow);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "prod=10000&myver=2.10.00.89&dlsrc=cd%26prod%3D1%20%D6%D0");
}

TEST_F(VersionCheck, AutomaticChecksWaitTheirIntervalByTheClock)
{
    CLoopbackHttpServer server(Reply("V:2.10.00.89"));
    Configure(server);
    WriteDisableAutoUpdateMsgBox(true);
    // With a last date of 45000.0, the first interval is 7: 45007.0 sends nothing, while
    // 45007.001, strictly later, sends one request and becomes the stored date.
    WriteLastUpdateDate(45000.0);
    CDialogDriver driver; // an automatic check that finds nothing new shows nothing
    CheckForNewVersion(false, 45007.0); // not later than the last date plus 7 days
    EXPECT_TRUE(server.Requests().empty());
    CheckForNewVersion(false, 45007.001);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(ReadLastUpdateDate(), 45007.001);

    // Interval 2 counts from the new date: 45007.001 + 2 = 45009.001, so 45009.0 waits and 45009.5
    // sends.
    WriteAutoUpdateInterval(2);
    CheckForNewVersion(false, 45009.0);
    EXPECT_EQ(server.Requests().size(), 1u);
    CheckForNewVersion(false, 45009.5);
    EXPECT_EQ(server.Requests().size(), 2u);
    // An interval of 0 or -1 stops automatic checks, even at a clock value far past the last date.
    for (int32_t off : {0, -1}) {
        WriteAutoUpdateInterval(off);
        CheckForNewVersion(false, 99999.0);
        EXPECT_EQ(server.Requests().size(), 2u) << off;
    }
}

TEST_F(VersionCheck, AnswersByHandAndWhatIsStored)
{
    struct Case {
        const char* name;
        Answer answer;
        QString box; // empty: the new-version dialog
        bool stored;
    };
    // box is the expected message and stored says whether kNow is recorded. EM lines are shown
    // instead of a version result and nothing is stored. An equal version, or no fields as in
    // "hello", gives the latest-version text and is stored. A 404 fails without storing, and a
    // newer version opens the dialog and is stored.
    const Case cases[] = {
        {"message and version", {200, "V:3.0.0.0\nEM:\xB7\xFE\xCE\xF1\nEM:later", "", false}, "服务\nlater", false},
        {"latest", {200, "V:2.10.0.89\nURL:https://x/", "", false}, QString::fromUtf8(kLatestVersionText), true},
        {"no fields", {200, "hello", "", false}, QString::fromUtf8(kLatestVersionText), true},
        {"not found", {404, "V:3.0", "", false}, QString::fromUtf8(kVersionCheckFailedText), false},
        {"newer", {200, "V:2.10.0.90\nURL:https://x/", "", false}, "", true},
    };
    WriteDisableAutoUpdateMsgBox(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoopbackHttpServer server([&](const Request&) { return c.answer; });
        Configure(server);
        // The date is reset to 1.0 for each case, so an unchanged value proves nothing was stored.
        WriteLastUpdateDate(1.0);
        CDialogDriver driver;
        Busy(driver);
        if (c.box.isEmpty())
            driver.Expect("frmNewVersionNotify", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
        else
            driver.Expect("MessageBox", Box(c.box));
        // true makes this a manual check, which shows the busy dialog while the exchange runs.
        CheckForNewVersion(true, kNow);
        EXPECT_EQ(driver.Pending(), 0u);
        EXPECT_EQ(ReadLastUpdateDate(), c.stored ? kNow : 1.0);
    }
}

TEST_F(VersionCheck, AutomaticFailuresAndMessagesAreSilent)
{
    WriteDisableAutoUpdateMsgBox(true);
    // A server error, a reply carrying a message and a redirect to a file each end an automatic
    // check. The driver is given no expectations, and no date is stored.
    for (const Answer& answer : {Answer{500, "", "", false}, Answer{200, "EM:busy\nV:9.0", "", false},
                                 Answer{302, "", "file:///etc/passwd", false}}) {
        CLoopbackHttpServer server([&](const Request&) { return answer; });
        Configure(server);
        CDialogDriver driver;
        CheckForNewVersion(false, kNow);
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(ReadLastUpdateDate(), 0);
    }
}

TEST_F(VersionCheck, CancelAbortsAStalledExchangeAndShowsNothing)
{
    // The server records the request and never answers, so the wait can only end by Cancel or a
    // time-out.
    CLoopbackHttpServer server([](const Request&) { return Answer{200, "", "", true}; });
    Configure(server);
    WriteDisableAutoUpdateMsgBox(true);
    CDialogDriver driver;
    driver.Expect("frmAppBusy", [&](QWidget& w) {
        // Waits up to 10 s for the request to reach the server before pressing Cancel, so the
        // abort hits an exchange that is running rather than one not yet sent.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !server.Requests().empty(); }, 10000));
        CDialogDriver::Click(w, "btnCancel");
    });
    const auto start = std::chrono::steady_clock::now();
    CheckForNewVersion(true, kNow);
    // The server never answers, so returning within 8 seconds shows that Cancel ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(driver.Pending(), 0u);
    // A cancelled check stores no date.
    EXPECT_EQ(ReadLastUpdateDate(), 0);
}

// The application's end aborts the exchange and the thread is joined; the
// check shows and stores nothing. (One turn of the application's own loop
// then undoes what its end leaves behind for the tests that follow.)
TEST_F(VersionCheck, TheApplicationsEndAbortsTheExchange)
{
    CLoopbackHttpServer server([](const Request&) { return Answer{200, "", "", true}; });
    Configure(server);
    WriteDisableAutoUpdateMsgBox(true);
    // The check runs once as an automatic check and once as a manual one; only the manual one
    // expects the busy dialog.
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual);
        const size_t before = server.Requests().size();
        CDialogDriver driver;
        if (manual)
            Busy(driver);
        QTimer poll;
        // The timer fires during the check's own event processing. Once the request has been
        // recorded, it ends the application's loop, which must abort the stalled exchange.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (server.Requests().size() > before)
                QCoreApplication::exit(0);
        });
        poll.start(10);
        const auto start = std::chrono::steady_clock::now();
        CheckForNewVersion(manual, kNow);
        poll.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ(server.Requests().size(), before + 1);
        EXPECT_EQ(ReadLastUpdateDate(), 0);
        // The queued quit runs inside exec(), so exec() returns after a single turn.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }
}

TEST_F(VersionCheck, AStalledServerTimesOutAsAFailure)
{
    CLoopbackHttpServer server([](const Request&) { return Answer{200, "", "", true}; });
    // The appended settings shorten both limits, so the stalled exchange fails and the failure box
    // appears.
    Configure(server, "connect-timeout 2\ntimeout 0.5\n");
    WriteDisableAutoUpdateMsgBox(true);
    CDialogDriver driver;
    Busy(driver);
    driver.Expect("MessageBox", Box(QString::fromUtf8(kVersionCheckFailedText)));
    CheckForNewVersion(true, kNow);
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_EQ(ReadLastUpdateDate(), 0);
}

TEST_F(VersionCheck, UpdateNowOpensOnlyHttpsAddresses)
{
    struct Case {
        const char* address;
        bool opens;
    };
    WriteDisableAutoUpdateMsgBox(true);
    // Only the https address enables Update Now. A file URL, a plain http URL, a bare path and an
    // empty URL leave it disabled, and nothing is opened.
    for (const Case& c : {Case{"https://brennix.example/download/2.10.0.90", true}, Case{"file:///x", false},
                          Case{"http://x", false}, Case{"/usr/bin/xterm", false}, Case{"", false}}) {
        SCOPED_TRACE(c.address);
        // The NF line is RTF, and the dialog shows it as the plain text "new\nx".
        CLoopbackHttpServer server(Reply(std::string("V:3.0\nURL:") + c.address + "\nNF:{\\rtf1 new\\par x}"));
        Configure(server);
        std::vector<Win32::SShellExecuteCall> opened;
        // The recorder captures shell calls instead of launching them, and the previous recorder
        // is put back after the check.
        const auto previous =
            Win32::SetShellExecuteRecorder([&](const Win32::SShellExecuteCall& call) { opened.push_back(call); });
        CDialogDriver driver;
        Busy(driver);
        driver.Expect("frmNewVersionNotify", [&](QWidget& w) {
            EXPECT_EQ(Text(w, "redtMessage"), QStringLiteral("new\nx"));
            // Nothing is opened before the button is pressed.
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(CDialogDriver::Find(w, "btnUpdateNow")->isEnabled(), c.opens);
            CDialogDriver::Click(w, c.opens ? "btnUpdateNow" : "btnCancel");
        });
        CheckForNewVersion(true, kNow);
        Win32::SetShellExecuteRecorder(previous);
        EXPECT_EQ(driver.Pending(), 0u);
        ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            EXPECT_EQ(opened[0].verb, "open");
            EXPECT_EQ(opened[0].file, c.address);
            // The address is opened exactly as received, with verb "open" and SW_SHOWNORMAL.
            EXPECT_EQ(opened[0].show, Win32::SW_SHOWNORMAL);
        }
    }
}

TEST_F(VersionCheck, TheNoticesCancelTurnsAutomaticChecksOffOnlyOnYes)
{
    CLoopbackHttpServer server(Reply("V:2.10.0.89"));
    Configure(server);
    // Both rounds tick ckbDisablePrompt and press Cancel, which brings up a confirmation box. The
    // first round answers btnNo and the second btnYes.
    for (const char* answer : {"btnNo", "btnYes"}) {
        SCOPED_TRACE(answer);
        CDialogDriver driver;
        driver.Expect("frmAutoUpdateMsgBox", [](QWidget& w) {
            CDialogDriver::Click(w, "ckbDisablePrompt");
            CDialogDriver::Click(w, "btnCancel");
        });
        driver.Expect("MessageBox", [&](QWidget& w) {
            bool asked = false;
            for (QLabel* label : w.findChildren<QLabel*>())
                asked = asked || label->text() == QStringLiteral("请确认要永久禁止程序以后自动检测新版本吗？\n"
                                                                 " 您可以通过主程序的\"设置－选项\"再次允许程序检测新版本。");
            EXPECT_TRUE(asked);
            CDialogDriver::Click(w, answer);
        });
        CheckForNewVersion(false, kNow);
        EXPECT_EQ(driver.Pending(), 0u);
    }
    // Cancelling the notice ends each check before any request is sent.
    EXPECT_TRUE(server.Requests().empty());
    // The starting values are the opposite of the expected ones, so passing checks show that the
    // reads filled them in.
    bool silenced = false;
    int32_t interval = 7;
    EXPECT_TRUE(ReadDisableAutoUpdateMsgBox(silenced));
    EXPECT_TRUE(silenced);
    EXPECT_TRUE(ReadAutoUpdateInterval(interval));
    EXPECT_EQ(interval, 0);

    // A manual check with automatic checks off shows the notice although it
    // was silenced; its OK lets the check go on.
    CDialogDriver driver;
    // OK on the notice lets the manual check go on. The server's equal version then gives the
    // latest-version box.
    driver.Expect("frmAutoUpdateMsgBox", [](QWidget& w) { CDialogDriver::Click(w, "btnOK"); });
    Busy(driver);
    driver.Expect("MessageBox", Box(QString::fromUtf8(kLatestVersionText)));
    CheckForNewVersion(true, kNow);
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(VersionCheck, TheStoredProxyAndItsProtectedPasswordCarryTheRequest)
{
    // The cipher factory has to exist while the password is protected and read back, and it is
    // destroyed at the end.
    ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
    CLoopbackHttpServer server(Reply("V:2.10.0.89"));
    Configure(server);
    const uint16_t port = test::FreeLoopbackPort();
    test::CChildServer socks({QVT_MICROSOCKS, "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "anna", "-P",
                              "s3cret"},
                             port);
    ASSERT_TRUE(socks.Ready());
    WriteDisableAutoUpdateMsgBox(true);
    Win32::HKEY key = nullptr;
    ASSERT_EQ(Win32::RegCreateKeyExA(Win32::HKEY_CURRENT_USER, kAutoUpdateKey, 0, nullptr, 0, Win32::KEY_WRITE,
                                     nullptr, &key, nullptr),
              Win32::ERROR_SUCCESS);
    // The proxy settings are written as DWORD values: enabled 1, the SOCKS5 kind, and the port of
    // the microsocks child.
    const Win32::DWORD values[] = {1, PROXY_SOCKS5, port};
    const char* names[] = {"ProxyEnabled", "ProxyType", "ProxyPort"};
    for (int i = 0; i < 3; ++i)
        Win32::RegSetValueExA(key, names[i], 0, Win32::REG_DWORD, reinterpret_cast<const Win32::BYTE*>(&values[i]), 4);
    // The lengths 10 and 5 include each string's terminating NUL.
    Win32::RegSetValueExA(key, "ProxyAddr", 0, Win32::REG_SZ, reinterpret_cast<const Win32::BYTE*>("127.0.0.1"), 10);
    Win32::RegSetValueExA(key, "UserName", 0, Win32::REG_SZ, reinterpret_cast<const Win32::BYTE*>("anna"), 5);
    // The password is stored protected. The request can only pass the authenticating proxy if the
    // check reads it back, recovers the password and hands it on.
    ASSERT_TRUE(WriteProxyPassword(key, "s3cret").IsntError());
    Win32::RegCloseKey(key);

    CDialogDriver driver;
    Busy(driver);
    driver.Expect("MessageBox", Box(QString::fromUtf8(kLatestVersionText)));
    CheckForNewVersion(true, kNow);
    // One request reached the server, carried through the proxy that requires the stored
    // credentials.
    EXPECT_EQ(server.Requests().size(), 1u);
    CCipherFactory::DestroyInstance();
}

} // namespace
} // namespace Qvt
