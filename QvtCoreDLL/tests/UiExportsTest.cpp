// The form exports through the core library itself, as a host program calls
// them: the host hands over its application, then the library's own forms
// show and answer through the exported functions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Ui/HalvornCallback.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

// Drives the core library's exported form functions the way a host program would, after the
// fixture hands over the test application. Each test queues handlers on a CDialogDriver by form
// object name, calls an export, then checks the returned CErrorState and what the form showed.
// TopLevel looks a form up among the application's top-level widgets. Answer is the work callback
// given to the busy-dialog export: it copies the CErrorState its first datum points to into the
// result slot and returns that slot, so the export's return value can be compared with what was
// passed in.
CErrorState* Answer(CErrorState* error, void* firstDatum, void*)
{
    *error = *static_cast<const CErrorState*>(firstDatum);
    return error;
}

// Returns the first top-level widget with that object name, or null when none has it, so a test
// can also check that a form is gone.
QWidget* TopLevel(const char* name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String(name))
            return window;
    }
    return nullptr;
}

class UiExports : public ::testing::Test {
protected:
    // Runs before every test, so each test sees the library's forms created on the shared test
    // application.
    UiExports() { OverrideDLLApplication(&Ui::test::TestApplication()); }
};

TEST_F(UiExports, TheHandOverMakesTheLibrarysSkinForm)
{
    QWidget* skin = TopLevel("frmSkinEngine");
    ASSERT_NE(skin, nullptr);
    EXPECT_FALSE(skin->isVisible());
}

TEST_F(UiExports, ThePromptHandsOutWhatWasTyped)
{
    CDialogDriver driver;
    driver.Expect("frmPassphrase", [](QWidget& w) {
        CDialogDriver::Type(w, "edtPassphrase", QStringLiteral("密码ok"));
        CDialogDriver::Click(w, "btnOK");
    });
    char buffer[255];
    uint32_t length = 0;
    // Starts true so that the later check shows the export wrote the flag.
    bool readOnly = true;
    EXPECT_EQ(QvtPromptPassphrase(buffer, sizeof(buffer), &length, &readOnly, nullptr, true, false, "提示"),
              CErrorState());
    // Compares raw bytes, length of them, as the export wrote them into the buffer, rather than a
    // QString.
    EXPECT_EQ(std::string(buffer, length), "\xC3\xDC\xC2\xEBok");
    EXPECT_FALSE(readOnly);
}

TEST_F(UiExports, TheBusyDialogAndTheErrorBoxShow)
{
    CDialogDriver driver;
    driver.Expect("frmAppBusy", [](QWidget&) {});
    const CErrorState answer(-99940, 0);
    // The const_cast only fits the void* parameter; Answer reads this datum and never writes
    // through it.
    EXPECT_EQ(QvtRunWithBusyDialog("请稍候", &Answer, const_cast<CErrorState*>(&answer), nullptr), answer);

    driver.Expect("MessageBox", [](QWidget& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Ormavel"));
        CDialogDriver::Click(w, "btnOK");
    });
    QvtShowErrorBox(-99987, 5);
    QvtShowErrorBox(-99987, 0); // silent
}

TEST_F(UiExports, TheImageDoctorShowsOnThePathAndAnswersCancelWhenClosed)
{
    CDialogDriver driver;
    driver.Expect("MessageBox", [](QWidget& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("修复失败"));
        CDialogDriver::Click(w, "btnOK");
    });
    driver.Expect("frmImageDoctor", [](QWidget& w) {
        EXPECT_EQ(qobject_cast<QLineEdit*>(CDialogDriver::Find(w, "edtImageName"))->text(),
                  QStringLiteral("/nowhere/a.QVT"));
        CDialogDriver::Click(w, "btnCancel");
    });
    // The drive-letter backslash path reaches the form in the slash form checked above, and
    // cancelling yields this result.
    EXPECT_EQ(QvtRepairImage("Z:\\nowhere\\a.QVT"), CErrorState(-99987, 0));
    driver.Expect("frmImageDoctor", [](QWidget& w) { w.close(); });
    // An empty path still opens the form, and closing its window answers the same as cancel.
    EXPECT_EQ(QvtRepairImage(""), CErrorState(-99987, 0));
}

TEST_F(UiExports, ThePublicKeyCallbackIsMadeAndFreedByItsExports)
{
    CErrorState error(1, 1);
    CDynHalvornCallback* callback = nullptr;
    EXPECT_EQ(QvtCreateHalvornCallback(&error, &callback), &error);
    EXPECT_EQ(error, CErrorState());
    ASSERT_NE(callback, nullptr);
    // A host holds it as the interface its holder calls.
    IDynHalvornCallback* asInterface = callback;
    EXPECT_NE(asInterface, nullptr);
    error.SetError(1, 1);
    EXPECT_EQ(QvtFreeHalvornCallback(&error, callback), &error);
    EXPECT_EQ(error, CErrorState());
    // A null callback is accepted and reports no error.
    EXPECT_EQ(QvtFreeHalvornCallback(nullptr), CErrorState());
}

TEST_F(UiExports, HelpOpensItsWindowAndClosesIt)
{
    QvtShowHelpTopic(nullptr, 0x80000014);
    QWidget* help = TopLevel("frmHelp");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    QvtCloseAllHelp(nullptr);
    // The lookup finds nothing after closing, so the help window is destroyed, not just hidden.
    EXPECT_EQ(TopLevel("frmHelp"), nullptr);
}

TEST_F(UiExports, AVersionCheckByHandReportsAServerThatIsNotThere)
{
    // A port held bound without listening: connections are refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port zero from the zeroed address lets the kernel choose a free port; getsockname then reads
    // back which one it chose.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::filesystem::create_directories(test::StateRootPath() + "/config");
    std::ofstream(test::StateRootPath() + "/config/version-check")
        << "endpoint http://127.0.0.1:" << ntohs(address.sin_port) << "/checkversion.php\n";

    CDialogDriver driver;
    driver.Expect("frmAutoUpdateMsgBox", [](QWidget& w) { CDialogDriver::Click(w, "btnOK"); });
    driver.Expect("frmAppBusy", [](QWidget&) {});
    driver.Expect("MessageBox", [](QWidget& w) {
        bool found = false;
        for (QLabel* label : w.findChildren<QLabel*>())
            found = found || label->text() == QStringLiteral("检测新版本失败，可能是网络不通或防火墙配置错误");
        EXPECT_TRUE(found);
        CDialogDriver::Click(w, "btnOK");
    });
    QvtCheckForNewVersion(true);
    ::close(fd);
    // No handler left pending shows the prompt, the busy dialog and the failure box each appeared.
    EXPECT_EQ(driver.Pending(), 0u);
}

} // namespace
} // namespace Qvt::Core
