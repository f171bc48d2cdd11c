// The tools' runs on a core that records the exports they call: which
// export, with which arguments, the builder's callback made and freed
// around the window, its helper's library in the installation folder and a
// session the window left open closed there once, and an escaping
// exception shown in one message box. Each tool also on the core library
// itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtTools/ToolProgram.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Tools {
namespace {

using Ui::test::CDialogDriver;

class CRecordingCore final : public IToolCore {
public:
    void OverrideDLLApplication(QApplication*) override { calls.push_back("OverrideDLLApplication"); }
    CErrorState QvtCreateHalvornCallback(CDynHalvornCallback** callback) override
    {
        calls.push_back("QvtCreateHalvornCallback");
        if (createFails) {
            *callback = nullptr;
            return CErrorState(eQvtError_OutOfMemory);
        }
        // A real callback object from the core, since the run hands it on
        // as the holder's callback interface.
        const CErrorState created = mCore.QvtCreateHalvornCallback(callback);
        mCallback = *callback;
        return created;
    }
    CErrorState QvtFreeHalvornCallback(CDynHalvornCallback* callback) override
    {
        const bool ours = callback != nullptr && callback == mCallback;
        calls.push_back(ours ? "QvtFreeHalvornCallback" : "QvtFreeHalvornCallback of another object");
        if (ours) {
            static_cast<void>(mCore.QvtFreeHalvornCallback(callback));
            mCallback = nullptr;
        }
        return {};
    }
    CErrorState QvtOpenImageBuilder(bool addToDatabase, bool modal, CDynHalvornHelper* helper) override
    {
        calls.push_back("QvtOpenImageBuilder " + std::to_string(addToDatabase) + " " + std::to_string(modal));
        library = helper->LibraryPath();
        *helper->SessionSlot() = sessionLeftOpen;
        Raise();
        return CErrorState(eQvtError_FeatureUnavailable);
    }
    CErrorState QvtRepairImage(const CCp936Text& path) override
    {
        calls.push_back("QvtRepairImage " + path.Bytes());
        Raise();
        return {};
    }
    CErrorState QvtWipeImage(const CCp936Text& path) override
    {
        calls.push_back("QvtWipeImage " + path.Bytes());
        Raise();
        return {};
    }
    void QvtShowErrorBox(int32_t errorCode, uint32_t systemError) override
    {
        calls.push_back("QvtShowErrorBox " + std::to_string(errorCode) + " " + std::to_string(systemError));
    }

    std::vector<std::string> calls;
    std::string library;
    bool createFails = false;
    std::exception_ptr raises; // what the tool's window throws, when set
    uint32_t sessionLeftOpen = 0;

private:
    void Raise() const
    {
        if (raises != nullptr)
            std::rethrow_exception(raises);
    }

    CToolCore mCore;
    CDynHalvornCallback* mCallback = nullptr;
};

class ToolRuns : public ::testing::Test {
protected:
    ToolRuns() { Ui::test::TestApplication(); }
};

TEST_F(ToolRuns, EachToolCallsItsExportWithTheCommandLinesArguments)
{
    const std::string image = test::StateRootPath() + "/image.qvt";
    std::ofstream(image) << "x";
    std::string windows;
    ASSERT_TRUE(Text::WindowsPathFromHost(image, windows).IsntError());
    // A name outside code page 936 opens no tool: the error box says why.
    const std::string emoji = test::StateRootPath() + "/\xF0\x9F\x98\x80.qvt";
    std::ofstream(emoji) << "x";
    const std::string refused = "QvtShowErrorBox -99994 1113";
    const struct {
        ToolRun run;
        Arguments arguments;
        std::vector<std::string> calls;
    } cases[] = {
        {&RunImageDoctor, {"QvtImageDoctor", "x", image}, {"QvtRepairImage " + windows}},
        {&RunImageDoctor, {"QvtImageDoctor", image}, {"QvtRepairImage "}},
        {&RunImageWiper, {"QvtImageWiper", image, "y"}, {"QvtWipeImage " + windows}},
        {&RunImageWiper, {"QvtImageWiper"}, {"QvtWipeImage "}},
        {&RunImageDoctor, {"QvtImageDoctor", "x", emoji}, {refused}},
        {&RunImageWiper, {"QvtImageWiper", emoji, "y"}, {refused}},
        {&RunImageBuilder,
         {"QvtImageBuilder", "x", "/add2db"},
         {"QvtCreateHalvornCallback", "QvtOpenImageBuilder 1 0", "QvtFreeHalvornCallback"}},
        {&RunImageBuilder,
         {"QvtImageBuilder"},
         {"QvtCreateHalvornCallback", "QvtOpenImageBuilder 0 0", "QvtFreeHalvornCallback"}},
    };
    for (const auto& c : cases) {
        CRecordingCore core;
        c.run(core, c.arguments);
        EXPECT_EQ(core.calls, c.calls) << c.arguments[0];
    }
}

TEST_F(ToolRuns, TheBuildersHelperFindsThePublicKeyLibraryInTheInstallationFolder)
{
    CRecordingCore core;
    RunImageBuilder(core, {"QvtImageBuilder"});
    EXPECT_TRUE(core.library.ends_with("\\Halvorn.dll")) << core.library;
}

// The library is the stand-in that counts its session closes, in the
// installation folder the registry names.
TEST_F(ToolRuns, TheBuilderClosesASessionTheWindowLeftOpenOnce)
{
    std::string folder;
    ASSERT_TRUE(Text::WindowsPathFromHost(std::filesystem::path(HALVORN_STUB).parent_path().string(), folder)
                    .IsntError());
    Win32::HKEY product = nullptr;
    ASSERT_EQ(Win32::RegCreateKeyExA(Win32::HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", 0, nullptr, 0,
                                     Win32::KEY_WRITE, nullptr, &product, nullptr),
              0);
    Win32::RegSetValueExA(product, "QVTROOT", 0, Win32::REG_SZ, reinterpret_cast<const Win32::BYTE*>(folder.c_str()),
                          static_cast<Win32::DWORD>(folder.size() + 1));
    Win32::RegCloseKey(product);
    void* stub = ::dlopen(HALVORN_STUB, RTLD_NOW);
    ASSERT_NE(stub, nullptr);
    const auto closes = reinterpret_cast<uint32_t (*)(uint32_t*)>(::dlsym(stub, "StubCloseCount"));
    uint32_t lastClosed = 0;
    const uint32_t closesBefore = closes(&lastClosed);

    CRecordingCore core;
    core.sessionLeftOpen = 41;
    RunImageBuilder(core, {"QvtImageBuilder"});
    EXPECT_EQ(core.library, folder + "\\Halvorn.dll");
    EXPECT_EQ(closes(&lastClosed) - closesBefore, 1u);
    EXPECT_EQ(lastClosed, 41u);
    EXPECT_EQ(core.calls.back(), "QvtFreeHalvornCallback") << "after the session closed";
    ::dlclose(stub);
}

TEST_F(ToolRuns, WithoutACallbackTheBuilderOpensNoWindow)
{
    CRecordingCore core;
    core.createFails = true;
    RunImageBuilder(core, {"QvtImageBuilder", "x", "/ADD2DB"});
    EXPECT_EQ(core.calls, std::vector<std::string>{"QvtCreateHalvornCallback"});
}

// The builder shows what escapes with its text; the doctor and the wiper
// show the class library's exception with its text and any other with an
// empty one; the silent abort shows nothing.
TEST_F(ToolRuns, AnEscapingExceptionShowsOneMessageBox)
{
    const struct {
        ToolRun run;
        std::exception_ptr raises;
        const char* text; // null: no box
    } cases[] = {
        {&RunImageBuilder, std::make_exception_ptr(std::runtime_error("escaped")), "escaped"},
        {&RunImageBuilder, std::make_exception_ptr(Ui::Exception("told")), "told"},
        {&RunImageDoctor, std::make_exception_ptr(std::runtime_error("escaped")), ""},
        {&RunImageDoctor, std::make_exception_ptr(Ui::Exception("told")), "told"},
        {&RunImageWiper, std::make_exception_ptr(42), ""},
        {&RunImageWiper, std::make_exception_ptr(Ui::Exception("told")), "told"},
        {&RunImageWiper, std::make_exception_ptr(Ui::EAbort()), nullptr},
    };
    for (const auto& c : cases) {
        CRecordingCore core;
        core.raises = c.raises;
        CDialogDriver driver;
        if (c.text != nullptr) {
            driver.Expect("MessageBox", [&](QWidget& box) {
                EXPECT_EQ(static_cast<QMessageBox&>(box).text(), QString::fromUtf8(c.text));
                CDialogDriver::Click(box, "btnOK");
            });
        }
        EXPECT_FALSE(Ui::RunGuarded([&] { c.run(core, {"tool"}); }));
        EXPECT_EQ(driver.Pending(), 0u) << (c.text != nullptr ? c.text : "no box");
    }
}

TEST_F(ToolRuns, TheBuildersCallbackIsFreedWhenTheWindowThrows)
{
    CRecordingCore core;
    core.raises = std::make_exception_ptr(std::runtime_error("escaped"));
    CDialogDriver driver;
    driver.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnOK"); });
    Ui::RunGuarded([&] { RunImageBuilder(core, {"QvtImageBuilder"}); });
    EXPECT_EQ(core.calls.back(), "QvtFreeHalvornCallback");
}

// The tools on the core library itself: the hand-over makes the core's skin
// form, and each tool's window opens without a file and is closed.
TEST_F(ToolRuns, EachToolOpensTheCoresWindow)
{
    CToolCore core;
    core.OverrideDLLApplication(&Ui::test::TestApplication());
    bool skinForm = false;
    for (const QWidget* window : QApplication::topLevelWidgets())
        skinForm = skinForm || window->objectName() == QLatin1String("frmSkinEngine");
    EXPECT_TRUE(skinForm);

    CDialogDriver driver;
    driver.Expect("frmImageDoctor", [](QWidget& dialog) { CDialogDriver::Click(dialog, "btnCancel"); });
    RunImageDoctor(core, {"QvtImageDoctor"});
    driver.Expect("frmNewImageWizard", [](QWidget& wizard) { wizard.close(); });
    RunImageWiper(core, {"QvtImageWiper"});
    EXPECT_EQ(driver.Pending(), 0u);

    // The builder's window is not modal: it runs until it is hidden.
    QWidget* builder = nullptr;
    QTimer::singleShot(50, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->objectName() == QLatin1String("frmFileDeviceImageMain"))
                builder = window;
        }
        ASSERT_NE(builder, nullptr);
        EXPECT_FALSE(builder->isModal());
        builder->close();
    });
    RunImageBuilder(core, {"QvtImageBuilder", "x", "/add2db"});
    EXPECT_NE(builder, nullptr);
}

} // namespace
} // namespace Qvt::Tools
