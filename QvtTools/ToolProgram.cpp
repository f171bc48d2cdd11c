#include "QvtTools/ToolProgram.h"

#include <QApplication>

#include <string>

#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/Ui/HalvornCallback.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt::Tools {

void CToolCore::OverrideDLLApplication(QApplication* hostApplication)
{
    Core::OverrideDLLApplication(hostApplication);
}

CErrorState CToolCore::QvtCreateHalvornCallback(CDynHalvornCallback** callback)
{
    return Core::QvtCreateHalvornCallback(callback);
}

CErrorState CToolCore::QvtFreeHalvornCallback(CDynHalvornCallback* callback)
{
    return Core::QvtFreeHalvornCallback(callback);
}

CErrorState CToolCore::QvtOpenImageBuilder(bool addToDatabase, bool modal, CDynHalvornHelper* publicKeyHelper)
{
    return Core::QvtOpenImageBuilder(addToDatabase, modal, publicKeyHelper);
}

CErrorState CToolCore::QvtRepairImage(const CCp936Text& controlFilePath)
{
    return Core::QvtRepairImage(controlFilePath.CStr());
}

CErrorState CToolCore::QvtWipeImage(const CCp936Text& imagePath)
{
    return Core::QvtWipeImage(imagePath.CStr());
}

void CToolCore::QvtShowErrorBox(int32_t errorCode, uint32_t systemError)
{
    Core::QvtShowErrorBox(errorCode, systemError);
}

namespace {

// The public-key callback the core made, freed through the core when it
// goes, also when an exception leaves the tool.
class CCallbackHolder {
public:
    explicit CCallbackHolder(IToolCore& core) : mCore(core)
    {
        if (mCore.QvtCreateHalvornCallback(&mCallback).IsError())
            mCallback = nullptr;
    }
    ~CCallbackHolder()
    {
        if (mCallback != nullptr)
            static_cast<void>(mCore.QvtFreeHalvornCallback(mCallback));
    }
    CCallbackHolder(const CCallbackHolder&) = delete;
    CCallbackHolder& operator=(const CCallbackHolder&) = delete;

    CDynHalvornCallback* Get() const { return mCallback; }

private:
    IToolCore& mCore;
    CDynHalvornCallback* mCallback = nullptr;
};

} // namespace

void RunImageBuilder(IToolCore& core, const Arguments& arguments)
{
    const CCallbackHolder callback(core);
    // Its end closes a session the window left open, through the library,
    // bound first when needed; before the callback goes.
    CDynHalvornHelper helper;
    std::string library;
    if (InstallFolderFilePath("Halvorn.dll", kQvtProductKey, kQvtRootValue, Win32::HKEY_LOCAL_MACHINE, library)
            .IsntError())
        helper.SetLibraryPath(std::move(library));
    helper.SetCallback(callback.Get());
    if (callback.Get() != nullptr)
        static_cast<void>(core.QvtOpenImageBuilder(ImageBuilderAddsToDatabase(arguments), false, &helper));
}

namespace {

// Runs `tool`; an exception that is not the class library's leaves it as
// one with an empty message, as the doctor and the wiper show it.
template <typename Tool>
void AsClassLibraryException(Tool tool)
{
    try {
        tool();
    } catch (const Ui::Exception&) {
        throw;
    } catch (...) {
        throw Ui::Exception(std::string());
    }
}

// Runs `tool` on the path the command line names, as `pathRule` takes it;
// a name the system cannot hold is shown in the core's error box instead.
template <typename Tool>
void RunOnCommandLinePath(IToolCore& core, const Arguments& arguments,
                          CErrorState (*pathRule)(const Arguments&, CCp936Text&), Tool tool)
{
    AsClassLibraryException([&] {
        CCp936Text path;
        const CErrorState named = pathRule(arguments, path);
        if (named.IsError())
            core.QvtShowErrorBox(named.ErrorCode(), named.SystemError());
        else
            static_cast<void>(tool(path));
    });
}

} // namespace

void RunImageDoctor(IToolCore& core, const Arguments& arguments)
{
    RunOnCommandLinePath(core, arguments, &ImageDoctorPath,
                         [&](const CCp936Text& path) { return core.QvtRepairImage(path); });
}

void RunImageWiper(IToolCore& core, const Arguments& arguments)
{
    RunOnCommandLinePath(core, arguments, &ImageWiperPath,
                         [&](const CCp936Text& path) { return core.QvtWipeImage(path); });
}

int RunToolProgram(IToolCore& core, int argc, char** argv, const char* title, ToolRun run)
{
    const Arguments arguments(argv, argv + argc);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(title));
    Ui::AdoptApplication(&application);
    core.OverrideDLLApplication(&application);
    Ui::RunGuarded([&] { run(core, arguments); });
    return 0;
}

} // namespace Qvt::Tools
