// The busy dialog export, the error box, the About box and the tool windows
// as the core's exports run them.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/Ui/CoreDialogs.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

// Each test builds this fixture first, so Ui::test::TestApplication() runs before any dialog of
// the core is shown.
class CoreDialogs : public ::testing::Test {
protected:
    CoreDialogs() { Ui::test::TestApplication(); }
};

// A busy callback that writes the error state it is handed from its two opaque data words: data1
// as the signed code and data2 as the system error. For example, -99921 and 31 come back as
// CErrorState(-99921, 31), which shows that RunWithBusyDialog passes both pointers through and
// answers what its work answers.
CErrorState* Answer(CErrorState* error, void* data1, void* data2)
{
    *error = CErrorState(static_cast<int32_t>(reinterpret_cast<intptr_t>(data1)),
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data2)));
    return error;
}

// Work that throws; the test expects RunWithBusyDialog to answer CErrorState(-99910, 0) instead of
// letting the exception out.
CErrorState* Throw(CErrorState*, void*, void*)
{
    throw std::logic_error("escaped");
}

TEST_F(CoreDialogs, TheBusyDialogAnswersWhatItsWorkAnswers)
{
    CDialogDriver driver;
    // The check runs when the window named frmAppBusy appears: the caller's message fills
    // lblMessage and the title is fixed.
    driver.Expect("frmAppBusy", [](QWidget& w) {
        EXPECT_EQ(CDialogDriver::LabelText(w, "lblMessage"), QStringLiteral("正在处理"));
        EXPECT_EQ(w.windowTitle(), QStringLiteral("请稍候"));
    });
    EXPECT_EQ(RunWithBusyDialog("正在处理", &Answer, reinterpret_cast<void*>(intptr_t{-99921}),
                                reinterpret_cast<void*>(uintptr_t{31})),
              CErrorState(-99921, 31));
    // With a null message, the label shows the dialog's own default text.
    driver.Expect("frmAppBusy", [](QWidget& w) {
        EXPECT_EQ(CDialogDriver::LabelText(w, "lblMessage"), QStringLiteral("请稍候，程序正在进行数据处理......."));
    });
    EXPECT_EQ(RunWithBusyDialog(nullptr, &Throw, nullptr, nullptr), CErrorState(-99910, 0));
    // Assertions throw AssertionFailure while this lives, so a bogus non-null callback address can
    // be tested without the process ending; the test expects the assertion rather than a call
    // through it.
    Qvt::test::ScopedThrowingAsserts asserts;
    EXPECT_THROW((void)RunWithBusyDialog("x", reinterpret_cast<BusyCallback>(uintptr_t{0x1234}), nullptr, nullptr),
                 Qvt::test::AssertionFailure);
}

// The system's reason, when the pair carries one, on a line of its own.
TEST_F(CoreDialogs, TheErrorBoxShowsTheCodesTextUnderTheProductsName)
{
    // Each case is a code, a system error and the whole expected text. An unknown code shows its
    // 32-bit hex form: -12345 is 0xFFFFCFC7.
    const struct {
        int32_t code;
        uint32_t system;
        QString text;
    } cases[] = {
        {-99987, 5, QStringLiteral("用户取消上一次操作\n拒绝访问。")},
        {-99914, 2, QStringLiteral("镜像文件的数据文件定位失败，请使用镜像医生修复此镜像\n系统找不到指定的文件。")},
        {-99998, 0, QStringLiteral("内存分配失败，请检查是否有足够的空闲内存")},
        {-12345, 0, QStringLiteral("未知错误号: FFFFCFC7")},
        {-99500, 7, QString()}, // the public-key library's text; no library, no text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A new driver for each case, so each call meets exactly the one box it expects.
        CDialogDriver driver;
        driver.Expect("MessageBox", [&](QWidget& w) {
            auto* box = qobject_cast<QMessageBox*>(&w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), c.text);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Ormavel"));
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            // Clicking btnOK ends the box before the loop goes on to the next case.
            CDialogDriver::Click(w, "btnOK");
        });
        ShowErrorBox(c.code, c.system);
    }
}

TEST_F(CoreDialogs, TheErrorBoxStaysSilentForABareSystemErrorAndAPlainCancel)
{
    CDialogDriver driver; // any box would be unexpected
    // A zero code with a system error shows no box, and neither does -99987 without a system
    // error.
    ShowErrorBox(0, 5);
    ShowErrorBox(-99987, 0);
    Qvt::test::ScopedThrowingAsserts asserts;
    // A code and a system error that are both zero are rejected by an assertion.
    EXPECT_THROW(ShowErrorBox(0, 0), Qvt::test::AssertionFailure);
}

TEST_F(CoreDialogs, TheAboutBoxShowsTheProductAndOpensItsAddress)
{
    // Shell-execute calls are recorded instead of performed; the earlier recorder is put back
    // after the box closes.
    std::vector<Win32::SShellExecuteCall> opened;
    const Win32::ShellExecuteRecorder previous =
        Win32::SetShellExecuteRecorder([&](const Win32::SShellExecuteCall& call) { opened.push_back(call); });
    int checks = 0;
    CDialogDriver driver;
    // Clicking lblURL must open the address once. tblCheckUpdate must run the callback given to
    // ShowAbout and leave the box visible, and only btnOK closes it.
    driver.Expect("frmAbout", [](QWidget& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("关于 - Ormavel"));
        EXPECT_EQ(CDialogDriver::LabelText(w, "lblVersion"), QStringLiteral("版本  2.10.00.89"));
        EXPECT_EQ(CDialogDriver::LabelText(w, "lblURL"), QStringLiteral("https://brennix.example/"));
        auto* picture = qobject_cast<QLabel*>(CDialogDriver::Find(w, "imgImage"));
        EXPECT_EQ(picture->pixmap().size(), QSize(400, 250));
        QTest::mouseClick(CDialogDriver::Find(w, "lblURL"), Qt::LeftButton);
        CDialogDriver::Click(w, "tblCheckUpdate");
        EXPECT_TRUE(w.isVisible());
        CDialogDriver::Click(w, "btnOK");
    });
    ShowAbout([&] { ++checks; });
    Win32::SetShellExecuteRecorder(previous);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].verb, "open");
    EXPECT_EQ(opened[0].file, "https://brennix.example/");
    EXPECT_EQ(opened[0].show, Win32::SW_SHOWNORMAL);
    // The single tblCheckUpdate click called the callback exactly once.
    EXPECT_EQ(checks, 1);
}

TEST_F(CoreDialogs, TheImageDoctorAnswersCancelHoweverItIsClosed)
{
    CDialogDriver driver;
    // Z:\nowhere\a.QVT is named in the box in its host form, /nowhere/a.QVT, before the doctor
    // window opens.
    driver.Expect("MessageBox", [](QWidget& w) {
        EXPECT_TRUE(Ui::test::ShowsText(w, QStringLiteral("/nowhere/a.QVT不存在!")));
        CDialogDriver::Click(w, "btnOK");
    });
    driver.Expect("frmImageDoctor", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
    EXPECT_EQ(RepairImage("Z:\\nowhere\\a.QVT"), CErrorState(-99987, 0));
    // Closing with Escape answers the same as Cancel. A null path gets no missing-file box, since
    // only the doctor window is expected.
    driver.Expect("frmImageDoctor", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Escape); });
    EXPECT_EQ(RepairImage(nullptr), CErrorState(-99987, 0));
}

} // namespace
} // namespace Qvt::Core
