// The screenshot check itself: it must find a missing glyph and a cut text,
// or the screenshot tests of every dialog prove nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include "Platform/Ui/Form.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Ui {
namespace {

// Each case adds one control, or a title, to a fresh form and expects that many problems; on a
// mismatch the first problem is printed.
TEST(ScreenshotCheck, FindsMissingGlyphsAndCutTexts)
{
    // The application must exist before any widget is made.
    test::TestApplication();
    // Every case writes the same file, so the existence check after each grab sees that case's
    // save.
    const QString png = QString::fromStdString(Qvt::test::StateRootPath()) + QStringLiteral("/shot.png");
    const struct {
        const char* name;
        std::function<void(QWidget&)> add;
        size_t problems;
    } cases[] = {
        {"fits", [](QWidget& w) { new QLabel(QStringLiteral("镜像密码:"), &w); }, 0},
        {"a character no font has",
         [](QWidget& w) { (new QLabel(QStringLiteral("镜像\U00020000"), &w))->setObjectName("lblRare"); }, 1},
        {"a label too narrow",
         [](QWidget& w) { (new QLabel(QStringLiteral("只读方式装载镜像"), &w))->setGeometry(0, 0, 40, 20); }, 1},
        {"a wrapped label too low",
         [](QWidget& w) {
             // The long text wraps into several lines inside an 18 px tall label, so the height
             // check reports it.
             auto* label = new QLabel(QStringLiteral("注意, 字符大小写转换键已激活，请输入镜像的访问密码"), &w);
             label->setWordWrap(true);
             label->setGeometry(0, 0, 80, 18);
         },
         1},
        {"a button too narrow",
         [](QWidget& w) { (new QPushButton(QStringLiteral("检测新版本(&R)"), &w))->setGeometry(0, 0, 50, 25); }, 1},
        {"a check box too narrow",
         [](QWidget& w) { (new QCheckBox(QStringLiteral("只读方式装载镜像"), &w))->setGeometry(0, 0, 90, 20); }, 1},
        {"the title", [](QWidget& w) { w.setWindowTitle(QStringLiteral("标题\U00020000")); }, 1},
    };
    // SCOPED_TRACE adds the case's name to any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each case keeps controls from earlier cases from adding problems.
        TForm form(nullptr, "frmShot", 300, 100);
        c.add(form);
        const std::vector<std::string> problems = test::GrabAndCheck(form, png);
        EXPECT_EQ(problems.size(), c.problems) << (problems.empty() ? "" : problems.front());
        EXPECT_TRUE(QFile::exists(png));
    }
}

} // namespace
} // namespace Qvt::Ui
