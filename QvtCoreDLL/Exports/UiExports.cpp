// The exports that show the core's forms: the hand-over of the host's
// application, the passphrase prompts, the busy dialog, the About and error
// boxes, the tool windows, help, the version check, and the public-key
// library's callback object, which shows the busy dialog and the prompt.
// Each runs its work in CoreDialogs, PassphrasePrompt, HalvornCallback, Help,
// VersionCheck, the image builder and the image wiper; here no exception
// leaves the library.
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/Help/Help.h"
#include "QvtCoreDLL/ImageBuilder/ImageBuilderWindow.h"
#include "QvtCoreDLL/ImageWiper/ImageWiperForm.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Ui/CoreDialogs.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "QvtCoreDLL/Ui/HalvornCallback.h"
#include "QvtCoreDLL/Ui/PassphrasePrompt.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtCoreDLL/Update/VersionCheck.h"
#include "QvtCoreDLL/Wizard/Pages/NewPassphraseForm.h"

namespace Qvt::Core {
namespace {

// For the exports that return nothing: a failure inside has nobody to tell.
template <typename Body>
void Quietly(Body body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

} // namespace

void OverrideDLLApplication(QApplication* hostApplication)
{
    Quietly([&] { HandOverApplication(hostApplication); });
}

CErrorState* QvtPromptPassphrase(CErrorState* error, char* buffer, uint32_t bufferSize, uint32_t* length,
                                 bool* readOnly, const SPubKeyInfo* keyInfo, bool showReadOnlyBox, bool forceReadOnly,
                                 const char* hint)
{
    return AnswerPair(error, [&] {
        return PromptPassphrase(buffer, bufferSize, length, readOnly, reinterpret_cast<const uint8_t*>(keyInfo),
                                showReadOnlyBox, forceReadOnly, hint);
    });
}

CErrorState* QvtAskNewPassphrase(CErrorState* error, char* buffer, uint32_t bufferSize)
{
    return AnswerPair(error, [&] { return AskNewPassphrase(buffer, bufferSize, &MakeNewPassphraseDialog); });
}

CErrorState* QvtRunWithBusyDialog(CErrorState* error, const char* text, QvtBusyCallback callback, void* firstDatum,
                                  void* secondDatum)
{
    return AnswerPair(error, [&] { return RunWithBusyDialog(text, callback, firstDatum, secondDatum); });
}

void QvtShowAbout()
{
    Quietly([] { ShowAbout([] { QvtCheckForNewVersion(true); }); });
}

void QvtShowErrorBox(int32_t errorCode, uint32_t systemError)
{
    Quietly([&] { ShowErrorBox(errorCode, systemError); });
}

CErrorState* QvtRepairImage(CErrorState* error, const char* controlFilePath)
{
    return AnswerPair(error, [&] { return RepairImage(controlFilePath); });
}

CErrorState* QvtShowImageBuilder(CErrorState* error, bool addToDatabase, bool modal,
                                 CDynHalvornHelper* publicKeyHelper)
{
    return AnswerPair(error, [&] { return ShowImageBuilder(addToDatabase, modal, publicKeyHelper); });
}

CErrorState* QvtOpenImageBuilder(CErrorState* error, bool addToDatabase, bool modal,
                                 CDynHalvornHelper* publicKeyHelper)
{
    return QvtShowImageBuilder(error, addToDatabase, modal, publicKeyHelper);
}

CErrorState* QvtWipeImage(CErrorState* error, const char* imagePath)
{
    return AnswerPair(error, [&] { return WipeImage(imagePath); });
}

CErrorState* QvtCreateHalvornCallback(CErrorState* error, CDynHalvornCallback** callback)
{
    QVT_ASSERT(error != nullptr && callback != nullptr);
    *callback = new (std::nothrow) CDynHalvornCallback;
    error->SetError(*callback != nullptr ? 0 : eQvtError_OutOfMemory, 0);
    return error;
}

CErrorState* QvtFreeHalvornCallback(CErrorState* error, CDynHalvornCallback* callback)
{
    QVT_ASSERT(error != nullptr);
    delete callback;
    error->ClearError();
    return error;
}

void QvtShowHelpContents(HWND)
{
    Quietly([] { ShowHelpContents(); });
}

void QvtShowHelpSearch(HWND, const char* text)
{
    Quietly([&] { ShowHelpSearch(text); });
}

void QvtShowHelpTopic(HWND, uint32_t topic)
{
    Quietly([&] { ShowHelpTopic(topic); });
}

void QvtShowHelpIndex(HWND, const char* keyword)
{
    Quietly([&] { ShowHelpIndex(keyword); });
}

void QvtCheckForNewVersion(bool manual)
{
    Quietly([&] { CheckForNewVersion(manual, OleDateNow()); });
}

void QvtCloseAllHelp(HWND)
{
    Quietly([] { CloseAllHelp(); });
}

} // namespace Qvt::Core
