// The hand-over of the host's application: without one no form shows;
// with one the skin form exists until the application ends, whether it
// quits its loop or is simply destroyed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QTimer>

#include "Platform/Win32/CursorApi.h"
#include "QvtCoreDLL/Ui/CoreDialogs.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "QvtCoreDLL/Ui/PassphrasePrompt.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

// Stands in for a busy-dialog job that must not run. If its body is reached, the test fails, and
// the error record it was given is passed back unchanged.
CErrorState* NeverRuns(CErrorState* error, void*, void*)
{
    ADD_FAILURE() << "a callback ran without an application";
    return error;
}

// Stands in for a dialog factory that must not be called. If it is called, the test fails and no
// dialog is returned.
std::unique_ptr<INewPassphraseDialog> NoDialog()
{
    ADD_FAILURE() << "a dialog was made without an application";
    return nullptr;
}

// These live at namespace scope because QApplication keeps referring to argc and argv for as long
// as it exists. Stack locals in MakeApplication would go out of scope first.
int gArgc = 1;
char gName[] = "QvtCoreApplicationTests";
char* gArgv[] = {gName, nullptr};

std::unique_ptr<QApplication> MakeApplication()
{
    // Set before QApplication is constructed, because the platform plugin is chosen at
    // construction. With "offscreen", forms can be created without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(gArgc, gArgv);
}

// Runs first: no application exists yet in this process.
TEST(DllApplication, WithoutAnApplicationNoFormShows)
{
    // Every later test creates an application, so this check stops the test if one already exists
    // in the process.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_FALSE(CanShowForms());
    char buffer[16];
    uint32_t length = 0;
    bool readOnly = false;
    // Each call that needs a form returns the same error record without showing anything.
    EXPECT_EQ(PromptPassphrase(buffer, sizeof(buffer), &length, &readOnly, nullptr, true, false, nullptr),
              CErrorState(-99995, 0));
    EXPECT_EQ(AskNewPassphrase(buffer, sizeof(buffer), &NoDialog), CErrorState(-99995, 0));
    EXPECT_EQ(RunWithBusyDialog("x", &NeverRuns, nullptr, nullptr), CErrorState(-99995, 0));
    EXPECT_EQ(RepairImage("Z:\\a.QVT"), CErrorState(-99995, 0));
    // These two calls have no result to check; they only have to return while no application
    // exists.
    ShowErrorBox(-99998, 0);
    ShowAbout(nullptr);
    EXPECT_EQ(SkinForm(), nullptr);
}

TEST(DllApplication, TheSkinFormLivesUntilTheApplicationQuits)
{
    auto application = MakeApplication();
    HandOverApplication(application.get());
    QPointer<TfrmSkinEngine> skin = SkinForm();
    ASSERT_FALSE(skin.isNull());
    EXPECT_EQ(skin->objectName(), QStringLiteral("frmSkinEngine"));
    EXPECT_EQ(skin->windowTitle(), QStringLiteral("ThemeEngine"));
    EXPECT_FALSE(skin->isVisible());
    EXPECT_TRUE(CanShowForms());

    // A second hand-over keeps one skin form: the newest.
    HandOverApplication(application.get());
    // QPointer becomes null once its object is destroyed, which shows the second hand-over
    // destroyed the first form.
    EXPECT_TRUE(skin.isNull());
    skin = SkinForm();
    ASSERT_FALSE(skin.isNull());

    // A zero-delay timer fires once exec has started its loop, so the loop quits at once and the
    // form is gone by the time exec returns.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_TRUE(skin.isNull());
    EXPECT_EQ(SkinForm(), nullptr);
}

TEST(DllApplication, TheSkinFormGoesWithAnApplicationThatNeverRanItsLoop)
{
    bool destroyed = false;
    {
        auto application = MakeApplication();
        HandOverApplication(application.get());
        ASSERT_NE(SkinForm(), nullptr);
        // This fires when the application is destroyed at the end of the inner scope, even though
        // its loop never ran.
        QObject::connect(SkinForm(), &QObject::destroyed, [&] { destroyed = true; });
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(SkinForm(), nullptr);
}

TEST(DllApplication, TheCursorPositionComesFromTheScreen)
{
    auto application = MakeApplication();
    HandOverApplication(application.get());
    QCursor::setPos(123, 45);
    Win32::POINT point{};
    ASSERT_TRUE(Win32::GetCursorPos(&point));
    EXPECT_EQ(point.x, QCursor::pos().x());
    EXPECT_EQ(point.y, QCursor::pos().y());
    // Clears the cursor position provider before this test's application is destroyed.
    Win32::SetCursorPosProvider(nullptr);
}

TEST(DllApplication, ANullHostIsAProgrammingError)
{
    // For this scope, a failed assertion is thrown as AssertionFailure, so EXPECT_THROW can catch
    // it.
    Qvt::test::ScopedThrowingAsserts asserts;
    EXPECT_THROW(HandOverApplication(nullptr), Qvt::test::AssertionFailure);
}

} // namespace
} // namespace Qvt::Core
