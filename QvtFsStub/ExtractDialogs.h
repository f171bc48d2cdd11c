// The self-extracting run's questions as the program's forms ask them (the
// passphrase form, the replace and failed-create questions, message boxes),
// its progress in the progress dialog, and the program's run over its own
// file with both.
#pragma once

#include <string>

#include "QvtFsDLL/FsProgressForm.h"
#include "QvtFsStub/ExtractQuestions.h"
#include "QvtFsStub/PassphraseForm.h"
#include "Shared/FsArchive/FSPacedProgress.h"

namespace Qvt {

class CDialogExtractQuestions final : public IExtractQuestions {
public:
    // `browser` is what the passphrase form's folder button opens (the
    // platform's folder dialog when null).
    explicit CDialogExtractQuestions(FolderBrowser browser = nullptr) : mBrowser(browser) {}

    CErrorState AskPassphrase(std::string& folder, CSecureArray<char>& passphrase) override;
    CErrorState AskReplace(const std::string& name, EReplaceChoice& choice, std::string& newName) override;
    CErrorState AskFailedCreate(const std::string& path, EFailedChoice& choice) override;
    // "程序创建目录" + path + "失败", captioned with the application's name.
    void TellFolderNotMade(const std::string& path) override;
    // The code's text (or its number) in an error box captioned "Ormavel".
    void TellFailure(const CErrorState& error) override;

private:
    FolderBrowser mBrowser;
};

// The progress dialog, the reports passed on at a pace a person can follow
// (FSPacedProgress.h: the first, each piece of a large member, the last,
// and one per interval, which carries the latest of each control).
class CDialogExtractHost final : public IExtractHost {
public:
    CErrorState RunWithProgress(const std::string& caption, ExtractWork work, void* data) override;
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                               uint32_t overallPercent) override;
    // Paints, and handles every message but the user's input, meanwhile.
    void Pause(uint32_t milliseconds) override;

private:
    TfrmFsProgress mDialog;
    CFSPacedProgress mPaced{mDialog};
};

// ExtractProgramArchive (Extractor.h) with the forms and the progress
// dialog.
CErrorState ExtractProgramArchive(const std::string& programPath);

// The run over the program's own file (/proc/self/exe) with the forms and
// the progress dialog, once the start-up (the factories) answered
// `startup`; a failed start-up is shown as any failure is.
void ExtractSelf(const CErrorState& startup);

} // namespace Qvt
