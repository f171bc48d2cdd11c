// The image builder window through libQvtCore.so's exports, as the console
// (modal) and the builder tool (without a modal loop) open it: each call
// returns {0, 0} once the window is no longer visible, the window gone; a
// call while a window is open keeps that one window. Without an
// application there is no window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

constexpr char kWindowName[] = "frmFileDeviceImageMain";

std::vector<QWidget*> BuilderWindows()
{
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String(kWindowName))
            windows.push_back(window);
    }
    return windows;
}

// Runs first: no application exists yet in this process.
TEST(ImageBuilderExportsAlone, WithoutAnApplicationNoWindowIsMade)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(QvtShowImageBuilder(false, true, nullptr), CErrorState(eQvtError_FeatureUnavailable));
    EXPECT_EQ(QvtOpenImageBuilder(true, false, nullptr), CErrorState(eQvtError_FeatureUnavailable));
}

class ImageBuilderExports : public ::testing::Test {
protected:
    ImageBuilderExports() { OverrideDLLApplication(&Ui::test::TestApplication()); }
};

TEST_F(ImageBuilderExports, BothExportsOpenTheWindowModallyAndWithoutAModalLoop)
{
    struct SCase {
        const char* name;
        CErrorState (*open)(bool, bool, CDynHalvornHelper*);
        bool modal;
    };
    const SCase cases[] = {
        {"QvtOpenImageBuilder, modal", &QvtOpenImageBuilder, true},
        {"QvtShowImageBuilder, modal", &QvtShowImageBuilder, true},
        {"QvtOpenImageBuilder, modeless", &QvtOpenImageBuilder, false},
        {"QvtShowImageBuilder, modeless", &QvtShowImageBuilder, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDialogDriver driver;
        if (c.modal) {
            driver.Expect(kWindowName, [](QWidget& w) {
                EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
                EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
                EXPECT_EQ(w.windowTitle(), QStringLiteral("压制光盘镜像"));
                w.close();
            });
        } else {
            QTimer::singleShot(50, [] {
                ASSERT_EQ(BuilderWindows().size(), 1u);
                EXPECT_FALSE(BuilderWindows().front()->isModal());
                BuilderWindows().front()->hide();
            });
        }
        EXPECT_EQ(c.open(false, c.modal, nullptr), CErrorState());
        EXPECT_TRUE(BuilderWindows().empty());
    }
}

TEST_F(ImageBuilderExports, ACallWhileTheWindowIsOpenKeepsOneWindow)
{
    CDialogDriver driver;
    driver.Expect(kWindowName, [](QWidget& w) {
        EXPECT_EQ(QvtOpenImageBuilder(false, false, nullptr), CErrorState());
        EXPECT_EQ(QvtShowImageBuilder(true, true, nullptr), CErrorState());
        EXPECT_EQ(BuilderWindows(), std::vector<QWidget*>{&w});
        w.close();
    });
    EXPECT_EQ(QvtShowImageBuilder(true, true, nullptr), CErrorState());
    EXPECT_TRUE(BuilderWindows().empty());
}

} // namespace
} // namespace Qvt::Core
