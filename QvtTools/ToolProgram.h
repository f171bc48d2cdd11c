// The three tool programs around one core export each: the application
// object handed to the core, the tool run from the command line, and the
// end with exit code 0. No main form and no message loop of the program's
// own: the tool's window runs its own.
#pragma once

#include "QvtCoreDLL/QvtCoreExportTypes.h"
#include "QvtTools/ToolCommandLine.h"

class QApplication;

namespace Qvt::Tools {

// The core exports the tool programs call. CToolCore forwards each to
// libQvtCore.so; a test's core records them.
class IToolCore {
public:
    virtual void OverrideDLLApplication(QApplication* hostApplication) = 0;
    virtual CErrorState QvtCreateHalvornCallback(CDynHalvornCallback** callback) = 0;
    virtual CErrorState QvtFreeHalvornCallback(CDynHalvornCallback* callback) = 0;
    virtual CErrorState QvtOpenImageBuilder(bool addToDatabase, bool modal, CDynHalvornHelper* publicKeyHelper) = 0;
    virtual CErrorState QvtRepairImage(const CCp936Text& controlFilePath) = 0;
    virtual CErrorState QvtWipeImage(const CCp936Text& imagePath) = 0;
    virtual void QvtShowErrorBox(int32_t errorCode, uint32_t systemError) = 0;

protected:
    ~IToolCore() = default;
};

class CToolCore final : public IToolCore {
public:
    void OverrideDLLApplication(QApplication* hostApplication) override;
    CErrorState QvtCreateHalvornCallback(CDynHalvornCallback** callback) override;
    CErrorState QvtFreeHalvornCallback(CDynHalvornCallback* callback) override;
    CErrorState QvtOpenImageBuilder(bool addToDatabase, bool modal, CDynHalvornHelper* publicKeyHelper) override;
    CErrorState QvtRepairImage(const CCp936Text& controlFilePath) override;
    CErrorState QvtWipeImage(const CCp936Text& imagePath) override;
    void QvtShowErrorBox(int32_t errorCode, uint32_t systemError) override;
};

// The tools' runs. The pairs the exports answer are not looked at: the
// tools show their own errors.

// The public-key callback and the helper around it (the library
// "Halvorn.dll" in the installation folder), the image builder window, not
// modal, with the add-to-database flag of the command line; then a session
// the window left open is closed through the library and the callback freed.
void RunImageBuilder(IToolCore& core, const Arguments& arguments);
// The repair dialog on the command line's control file, or asking for one.
// A name the system cannot hold opens no dialog: the core's error box shows
// why. An exception other than the class library's leaves it as one with an
// empty message.
void RunImageDoctor(IToolCore& core, const Arguments& arguments);
// The wipe wizard on the command line's image, or asking for one; a name it
// cannot hold and its exceptions are shown as the doctor shows them.
void RunImageWiper(IToolCore& core, const Arguments& arguments);

using ToolRun = void (*)(IToolCore& core, const Arguments& arguments);

// The program: makes the application under `title`, hands it to the core,
// runs `run` with the program's arguments (whatever escapes it shown in the
// application's exception box) and answers 0.
int RunToolProgram(IToolCore& core, int argc, char** argv, const char* title, ToolRun run);

} // namespace Qvt::Tools
