/*
 * Answers the extractor's questions with modal forms and message boxes, and hosts its work in the
 * progress dialog, whose reports go through a pacing wrapper first. ExtractProgramArchive makes
 * one of each and hands both to the extractor. ExtractSelf shows a failed start-up, or a failure
 * to find the program's own path, as an error box and stops; otherwise it runs over that path.
 */
#include "QvtFsStub/ExtractDialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "Base/ErrorTable.h"
#include "Base/LastError.h"
#include "Platform/Posix/Files.h"
#include "Platform/Ui/MessageBox.h"
#include "QvtFsStub/Extractor.h"
#include "QvtFsStub/NotifyFailedMsgBox.h"
#include "QvtFsStub/ReplaceFileMsgBox.h"

namespace Qvt {

CErrorState CDialogExtractQuestions::AskPassphrase(std::string& folder, CSecureArray<char>& passphrase)
{
    QString chosen = QString::fromStdString(folder);
    // The folder goes to the form as a QString and is written back only on success, so a cancelled
    // form leaves `folder` as it came.
    if (CErrorState error = Qvt::AskPassphrase(chosen, passphrase, mBrowser); error.IsError())
        return error;
    folder = chosen.toStdString();
    return {};
}

CErrorState CDialogExtractQuestions::AskReplace(const std::string& name, EReplaceChoice& choice, std::string& newName)
{
    TfrmReplaceFileMsgBox dialog;
    // A dismissed dialog becomes eQvtError_Cancelled, and `choice` and `newName` keep their old
    // values.
    if (!dialog.Execute(QString::fromStdString(name)))
        return CErrorState(eQvtError_Cancelled);
    choice = dialog.Choice();
    newName = dialog.Name().toStdString();
    return {};
}

CErrorState CDialogExtractQuestions::AskFailedCreate(const std::string& path, EFailedChoice& choice)
{
    TfrmNotifyFailedMsgBox dialog;
    if (!dialog.Execute(QString::fromStdString(path)))
        return CErrorState(eQvtError_Cancelled);
    choice = dialog.Choice();
    return {};
}

void CDialogExtractQuestions::TellFolderNotMade(const std::string& path)
{
    Ui::MessageBox(nullptr, "程序创建目录" + path + "失败", QCoreApplication::applicationName().toStdString(),
                   Ui::MB_OK);
}

void CDialogExtractQuestions::TellFailure(const CErrorState& error)
{
    char text[512];
    // ErrorText's result is not checked; the buffer holds at most 512 bytes of text.
    static_cast<void>(ErrorText(error.ErrorCode(), sizeof text, text));
    Ui::MessageBox(nullptr, text, "Ormavel", Ui::MB_OK | Ui::MB_ICONERROR);
}

CErrorState CDialogExtractHost::RunWithProgress(const std::string& caption, ExtractWork work, void* data)
{
    // The caption is set before the dialog runs, so it shows from the first paint.
    mDialog.SetCaption(caption);
    return mDialog.RunWithProgress(work, data);
}

CErrorState CDialogExtractHost::UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                                               uint32_t overallPercent)
{
    // Reports reach the dialog only through mPaced, which decides which of them are passed on.
    return mPaced.UpdateProgress(flags, text, memberPercent, overallPercent);
}

void CDialogExtractHost::Pause(uint32_t milliseconds)
{
    // The last report, the full bars, was passed on at once.
    QEventLoop loop;
    // The timer belongs to `loop`, so it ends exec after `milliseconds` and cannot outlive the
    // loop.
    QTimer::singleShot(static_cast<int>(milliseconds), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

CErrorState ExtractProgramArchive(const std::string& programPath)
{
    CDialogExtractQuestions questions;
    CDialogExtractHost host;
    return ::ExtractProgramArchive(programPath, questions, host);
}

void ExtractSelf(const CErrorState& startup)
{
    CDialogExtractQuestions questions;
    if (startup.IsError()) {
        questions.TellFailure(startup);
        return;
    }
    std::string own;
    if (const int error = Posix::ProgramPath(own); error != 0) {
        // ProgramPath gives an errno value, which is turned into the Win32 code that CErrorState
        // carries.
        questions.TellFailure(CErrorState(eQvtError_FileOpen, Win32::Win32ErrorFromErrno(error)));
        return;
    }
    // The result is not used here.
    static_cast<void>(ExtractProgramArchive(own));
}

} // namespace Qvt
