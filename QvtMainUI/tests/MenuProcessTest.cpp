// The options and skin commands reach the system's other programs: a
// console in a process of its own (this program run again) hears the
// options' notice after OK alone, and a skin chosen in either console is
// kept for the next start, written to the shared block (read back through
// Python's mmap), checked in the other's menu and applied by every skin form
// of both.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ConsoleHelper.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "Shared/Cipher/CipherFactory.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;
using Ui::test::CDialogDriver;

// The skin id in the shared block.
std::string SharedSkinByPython()
{
    return test::SharedBlockFieldByPython(8);
}

std::optional<uint32_t> StoredSkin()
{
    const CSettingsKey options(HKEY_CURRENT_USER, kQvtOptionsKey, false);
    uint32_t value = 0;
    return ReadDwordValue(options.Get(), "Skin", value) ? std::optional(value) : std::nullopt;
}

struct MenuProcesses : ::testing::Test {
    MenuProcesses()
    {
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        test::SetSingleInstance(0);
        // The console program makes the ciphers that the options dialog's
        // proxy password needs.
        EXPECT_TRUE(CCipherFactory::CreateInstance().IsntError());
    }
    ~MenuProcesses() override
    {
        form.reset();
        CCipherFactory::DestroyInstance();
    }

    // This process's console, and one in a process of its own.
    void Start()
    {
        form = TfrmMainUI::Create(core);
        ASSERT_NE(form, nullptr);
        form->show();
        QApplication::processEvents();
        other = test::StartHelperConsole();
        ASSERT_TRUE(other->Expect("console ready "));
    }
    QAction* SkinEntry(int32_t id) const
    {
        for (QAction* entry : form->Controls().skinEntries)
            if (entry->data().toInt() == id)
                return entry;
        return nullptr;
    }
    // Whether every skin form of this process shows `id`.
    static bool OwnSkinFormsShow(int32_t id)
    {
        int forms = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* skin = dynamic_cast<TfrmSkinEngine*>(window)) {
                ++forms;
                if (skin->SkinId() != id)
                    return false;
            }
        }
        return forms > 0;
    }

    test::CTestConsoleCore core;
    std::unique_ptr<TfrmMainUI> form;
    std::unique_ptr<test::CChildProcess> other;
};

TEST_F(MenuProcesses, TheOptionsAreToldToEveryProgramAfterOKAlone)
{
    Start();
    CDialogDriver dialogs;
    dialogs.Expect("frmOptions", [](QWidget& options) { CDialogDriver::Click(options, "btnCancel"); });
    form->Action("actOptions")->trigger();
    // A notice of another kind marks where the cancel's would have come.
    form->BroadcastRegisteredMessage(QVT_NOTIFY_IMAGE_LIST_CHANGED, 0);
    EXPECT_EQ(other->Expect("console notice "), "65539 0") << "nothing after Cancel";

    dialogs.Expect("frmOptions", [](QWidget& options) { CDialogDriver::Click(options, "btnOK"); });
    form->Action("actOptions")->trigger();
    EXPECT_EQ(other->Expect("console notice "), "65536 0");
    EXPECT_EQ(dialogs.Seen(), (std::vector<std::string>{"frmOptions", "frmOptions"}));
    test::CloseHelperConsole(*other);
}

TEST_F(MenuProcesses, ASkinChosenInEitherConsoleReachesTheOtherAndEverySkinForm)
{
    Start();
    ASSERT_TRUE(other->Expect("console skins 20000 20000"));

    // Chosen here: kept, shared, checked and applied there.
    SkinEntry(20004)->trigger();
    EXPECT_EQ(StoredSkin(), 20004u);
    EXPECT_EQ(SharedSkinByPython(), "20004");
    EXPECT_TRUE(SkinEntry(20004)->isChecked());
    EXPECT_TRUE(OwnSkinFormsShow(20004));
    // The other's skin forms and its menu both follow, in either order: the
    // broadcast reaches its windows one after another.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return test::HasLine(*other, "console skins 20004 20004") &&
                   test::HasLine(*other, "console checked 20004");
        },
        30000));

    // Chosen there: this console's loop answers while the other broadcasts.
    other->Send("skin -1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return SkinEntry(-1)->isChecked() && OwnSkinFormsShow(-1); }, 15000));
    EXPECT_FALSE(SkinEntry(20004)->isChecked());
    EXPECT_TRUE(other->Expect("console skins -1 -1"));
    EXPECT_EQ(StoredSkin(), 0xFFFFFFFFu);
    EXPECT_EQ(SharedSkinByPython(), "4294967295");
    test::CloseHelperConsole(*other);
}

} // namespace
} // namespace Qvt
