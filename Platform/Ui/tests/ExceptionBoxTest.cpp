// The exception box: the text each kind of escaping error shows, the silent
// abort, and a slot that throws inside a running event loop, which the box
// reports while the loop goes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <new>
#include <stdexcept>

#include "Base/ErrorState.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Ui/tests/UiTestSupport.h"

namespace Qvt::Ui {
namespace {

using test::CDialogDriver;

template <typename Error>
std::exception_ptr Raised(Error error)
{
    return std::make_exception_ptr(std::move(error));
}

TEST(ExceptionBox, EachKindOfErrorHasItsText)
{
    struct SCase {
        const char* what;
        std::exception_ptr error;
        std::string text;
    };
    const SCase cases[] = {
        {"the class library's exception", Raised(Exception("程序异常,读取设置错误")), "程序异常,读取设置错误"},
        {"the silent abort", Raised(EAbort()), ""},
        {"a carried pair", Raised(CComboError(-99998)), "内存分配失败，请检查是否有足够的空闲内存"},
        {"out of memory", Raised(std::bad_alloc()), "内存分配失败，请检查是否有足够的空闲内存"},
        {"a standard error", Raised(std::runtime_error("磁盘已满")), "磁盘已满"},
        {"anything else", Raised(42), "未知错误"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExceptionText(c.error), c.text);
    }
}

TEST(ExceptionBox, AThrowingSlotShowsItsTextAndTheLoopGoesOn)
{
    QApplication& application = test::TestApplication();
    QCoreApplication::setApplicationName(QStringLiteral("Ormavel"));
    CDialogDriver driver;
    driver.Expect("MessageBox", [](QWidget& box) {
        auto& message = static_cast<QMessageBox&>(box);
        EXPECT_EQ(message.windowTitle(), QStringLiteral("Ormavel"));
        EXPECT_EQ(message.text(), QStringLiteral("程序异常,不能保存设置"));
        EXPECT_EQ(message.icon(), QMessageBox::Critical);
        CDialogDriver::Click(box, "btnOK");
    });

    bool after = false;
    QTimer::singleShot(0, Guarded([] { throw Exception("程序异常,不能保存设置"); }));
    QTimer::singleShot(0, [&] {
        after = true;
        QCoreApplication::quit();
    });
    application.exec();
    EXPECT_TRUE(after);
    EXPECT_EQ(driver.Pending(), 0u);

    // An error without a text shows an empty box; the silent abort shows
    // nothing. RunGuarded tells whether the work ended.
    driver.Expect("MessageBox", [](QWidget& box) {
        EXPECT_EQ(static_cast<QMessageBox&>(box).text(), QString());
        CDialogDriver::Click(box, "btnOK");
    });
    EXPECT_FALSE(RunGuarded([] { throw Exception(""); }));
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_FALSE(RunGuarded([] { throw EAbort(); }));
    EXPECT_TRUE(RunGuarded([] {}));
}

} // namespace
} // namespace Qvt::Ui
