// The form base and the message box: modal results as the class library's
// loop gave them, keys that click buttons, key preview, and the platform's
// answers from message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Ui/CapsLock.h"
#include "Platform/Ui/Form.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/PasswordEdit.h"
#include "Platform/Ui/tests/UiTestSupport.h"

namespace Qvt::Ui {
namespace {

using test::CDialogDriver;

// A 300 x 120 form with OK and Cancel mapped to mrOk and mrCancel, OK as the default button,
// Cancel as the cancel button, and a password edit to take keys. okClicks counts clicks that reach
// the handler.
class TTestForm final : public TForm {
public:
    TTestForm() : TForm(nullptr, "frmTest", 300, 120)
    {
        btnOK = new QPushButton(QStringLiteral("确定(&K)"), this);
        btnOK->setObjectName(QStringLiteral("btnOK"));
        btnOK->setGeometry(120, 80, 75, 25);
        btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
        btnCancel->setObjectName(QStringLiteral("btnCancel"));
        btnCancel->setGeometry(210, 80, 75, 25);
        edit = new CPasswordEdit(this);
        edit->setObjectName(QStringLiteral("edtPassphrase"));
        edit->setGeometry(10, 10, 200, 22);
        SetButtonResult(btnOK, mrOk);
        SetButtonResult(btnCancel, mrCancel);
        SetDefaultButton(btnOK);
        SetCancelButton(btnCancel);
        // When keepOpen is set, the handler's mrNone overrides the mrOk the button carries, and
        // the form stays up. The test that takes back a button's result relies on this.
        QObject::connect(btnOK, &QPushButton::clicked, this, [this] {
            ++okClicks;
            if (keepOpen)
                SetModalResult(mrNone);
        });
    }

    QPushButton* btnOK;
    QPushButton* btnCancel;
    CPasswordEdit* edit;
    bool keepOpen = false;
    int okClicks = 0;
    std::vector<int> keysUp;

protected:
    // Records each key released while key preview is on, in order.
    void FormKeyUp(QKeyEvent* key) override { keysUp.push_back(key->key()); }
};

class Form : public ::testing::Test {
protected:
    Form() { test::TestApplication(); }
};

TEST_F(Form, EndsWithTheResultOfHowItWasLeft)
{
    struct Case {
        const char* name;
        std::function<void(QWidget&)> leave;
        int result;
    };
    // Each case gets a fresh form and driver. The mnemonic case presses Alt+K, matching the "&K"
    // in the OK button's caption.
    const Case cases[] = {
        {"OK button", [](QWidget& w) { CDialogDriver::Click(w, "btnOK"); }, mrOk},
        {"Cancel button", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); }, mrCancel},
        {"Enter clicks the default button", [](QWidget& w) { QTest::keyClick(CDialogDriver::Find(w, "edtPassphrase"), Qt::Key_Return); }, mrOk},
        {"Escape clicks the cancel button", [](QWidget& w) { QTest::keyClick(CDialogDriver::Find(w, "edtPassphrase"), Qt::Key_Escape); }, mrCancel},
        {"the close button cancels", [](QWidget& w) { w.close(); }, mrCancel},
        {"a mnemonic", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_K, Qt::AltModifier); }, mrOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTestForm form;
        CDialogDriver driver;
        driver.Expect("frmTest", c.leave);
        EXPECT_EQ(form.ShowModal(), c.result);
        EXPECT_EQ(form.ModalResult(), c.result);
    }
}

// The first click keeps the form open, as the 50 ms wait and the visibility check show. The second
// click, with keepOpen cleared, ends it with mrOk. okClicks of 2 shows that both clicks reached
// the handler.
TEST_F(Form, AClickHandlerMayTakeBackItsButtonsResult)
{
    TTestForm form;
    form.keepOpen = true;
    CDialogDriver driver;
    driver.Expect("frmTest", [&](QWidget& w) {
        CDialogDriver::Click(w, "btnOK");
        QTest::qWait(50);
        EXPECT_TRUE(w.isVisible());
        form.keepOpen = false;
        CDialogDriver::Click(w, "btnOK");
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(form.okClicks, 2);
}

// Minimum and maximum size both equal the size given to the constructor. The centre may be off the
// screen's free-area centre by up to 2 pixels in total across both axes, to allow for rounding.
TEST_F(Form, IsFixedInSizeAndCentredOnTheScreen)
{
    TTestForm form;
    CDialogDriver driver;
    driver.Expect("frmTest", [](QWidget& w) {
        EXPECT_EQ(w.minimumSize(), QSize(300, 120));
        EXPECT_EQ(w.maximumSize(), QSize(300, 120));
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        EXPECT_LE((w.geometry().center() - centre).manhattanLength(), 2);
        EXPECT_TRUE(w.isModal());
        CDialogDriver::Click(w, "btnCancel");
    });
    form.ShowModal();
}

// A bare TForm with no cancel button: Escape leaves it open, but a button with a result still ends
// it.
TEST_F(Form, EscapeDoesNothingWithoutACancelButton)
{
    TForm form(nullptr, "frmBare", 200, 100);
    auto* button = new QPushButton(QStringLiteral("确定"), &form);
    button->setObjectName(QStringLiteral("btnOK"));
    form.SetButtonResult(button, mrOk);
    CDialogDriver driver;
    driver.Expect("frmBare", [](QWidget& w) {
        QTest::keyClick(&w, Qt::Key_Escape);
        QTest::qWait(20);
        EXPECT_TRUE(w.isVisible());
        CDialogDriver::Click(w, "btnOK");
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
}

// Releasing Caps Lock alone, then pressing and releasing A, must give exactly two entries in that
// order; a key reported twice would show up twice in keysUp.
TEST_F(Form, KeyPreviewSeesEachKeyOnceBeforeTheFocusedControl)
{
    TTestForm form;
    form.SetKeyPreview(true);
    CDialogDriver driver;
    driver.Expect("frmTest", [&](QWidget& w) {
        QWidget* edit = CDialogDriver::Find(w, "edtPassphrase");
        edit->setFocus();
        QTest::keyRelease(edit, Qt::Key_CapsLock);
        QTest::keyClick(edit, Qt::Key_A);
        CDialogDriver::Click(w, "btnCancel");
    });
    form.ShowModal();
    EXPECT_EQ(form.keysUp, (std::vector<int>{Qt::Key_CapsLock, Qt::Key_A}));
}

TEST_F(Form, CapsLockStateCanBeSetByTests)
{
    // The test override wins over the platform's reading; passing nullopt removes it.
    SetCapsLockForTesting(true);
    EXPECT_TRUE(IsCapsLockOn());
    SetCapsLockForTesting(false);
    EXPECT_FALSE(IsCapsLockOn());
    SetCapsLockForTesting(std::nullopt);
    // The offscreen platform has no keyboard state: off.
    EXPECT_FALSE(IsCapsLockOn());
}

TEST(MessageBoxAnswers, GiveThePlatformsAnswerForEachWayOut)
{
    test::TestApplication();
    struct Case {
        UINT flags;
        std::function<void(QWidget&)> answer;
        int expected;
    };
    // The flags choose the buttons. Escape gives IDOK on an OK-only box but IDCANCEL when Cancel
    // exists, closing a Yes/No/Cancel box gives IDCANCEL, and MB_DEFBUTTON2 makes Return pick the
    // second button, No.
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, [](QWidget& w) { CDialogDriver::Click(w, "btnOK"); }, IDOK},
        {MB_OK, [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Escape); }, IDOK},
        {MB_OKCANCEL, [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Escape); }, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, [](QWidget& w) { CDialogDriver::Click(w, "btnNo"); }, IDNO},
        {MB_YESNOCANCEL, [](QWidget& w) { CDialogDriver::Click(w, "btnYes"); }, IDYES},
        {MB_YESNOCANCEL, [](QWidget& w) { w.close(); }, IDCANCEL},
        {MB_RETRYCANCEL, [](QWidget& w) { CDialogDriver::Click(w, "btnRetry"); }, IDRETRY},
        {MB_ABORTRETRYIGNORE, [](QWidget& w) { CDialogDriver::Click(w, "btnIgnore"); }, IDIGNORE},
        {MB_YESNO | MB_DEFBUTTON2, [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Return); }, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        CDialogDriver driver;
        // c is captured by reference; this is safe to use because the driver runs inside the
        // MessageBox call below, while c is still alive.
        driver.Expect("MessageBox", [&](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("Ormavel"));
            c.answer(w);
        });
        EXPECT_EQ(MessageBox(nullptr, "出错了", "Ormavel", c.flags), c.expected);
    }
}

TEST(MessageBoxAnswers, DetailLinesStandWholeInAListThatScrollsOnlyWhenItMust)
{
    test::TestApplication();
    struct Case {
        const char* name;
        int lines;
        int length;
        bool scrollsDown;
        bool scrollsAcross;
    };
    // Three lines of 20 fit without scrolling, 40 lines scroll down only, and 400-character lines
    // scroll across only. In every case the box stays at most 800 pixels wide.
    const Case cases[] = {
        {"a few short lines", 3, 20, false, false},
        {"many lines", 40, 20, true, false},
        {"a line wider than any screen", 2, 400, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> details;
        for (int i = 0; i < c.lines; ++i)
            details.push_back(std::to_string(i) + " " + std::string(static_cast<size_t>(c.length), 'x'));
        CDialogDriver driver;
        driver.Expect("MessageBox", [&](QWidget& w) {
            auto* list = qobject_cast<QListWidget*>(CDialogDriver::Find(w, "lstDetails"));
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->count(), c.lines);
            for (int i = 0; i < c.lines; ++i)
                EXPECT_EQ(list->item(i)->text().toStdString(), details[static_cast<size_t>(i)]);
            EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, c.scrollsDown);
            EXPECT_EQ(list->horizontalScrollBar()->maximum() > 0, c.scrollsAcross);
            EXPECT_LE(w.width(), 800);
            CDialogDriver::Click(w, "btnNo");
        });
        EXPECT_EQ(MessageBox(nullptr, "继续?", "Ormavel", MB_YESNO | MB_ICONQUESTION, details), IDNO);
    }
}

// The worker blocks in MessageBox while the box runs on the UI thread. qWaitFor keeps this
// thread's events moving so the box can appear, giving up after 5 s.
TEST(MessageBoxAnswers, AWorkerThreadsBoxShowsOnTheUserInterfaceThread)
{
    test::TestApplication();
    CDialogDriver driver;
    bool onUiThread = false;
    driver.Expect("MessageBox", [&](QWidget& w) {
        onUiThread = QThread::currentThread() == qApp->thread();
        CDialogDriver::Click(w, "btnOK");
    });
    int answer = 0;
    std::thread worker([&] { answer = MessageBox(nullptr, "text", "caption", MB_OK); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer != 0; }, 5000));
    worker.join();
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(onUiThread);
}

} // namespace
} // namespace Qvt::Ui
