// The self-extracting run's questions as the program's forms ask them (the
// passphrase form, the replace and failed-create questions, message boxes),
// its progress in the progress dialog, and the program's run over its own
// file with both.
#pragma once

#include <chrono>
#include <string>

#include "QvtFsDLL/FsProgressForm.h"
#include "QvtFsStub/ExtractQuestions.h"
#include "QvtFsStub/PassphraseForm.h"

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

// How often the progress dialog catches up with the reports: members come
// far faster than anyone reads their names, and each time the dialog shows
// a report it paints and handles the application's messages.
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// The progress dialog. Every report is kept; the dialog shows the latest
// of each control (name, member bar, overall bar) at the first report and
// then at the first report once `interval` has passed since it last showed,
// handling the application's messages then (0: at every report). Between
// those, a report answers -99987 once Cancel was clicked, as the dialog
// would. The pause shows what is still pending first.
class CDialogExtractHost final : public IExtractHost {
public:
    explicit CDialogExtractHost(std::chrono::milliseconds interval = kProgressInterval);

    CErrorState RunWithProgress(const std::string& caption, ExtractWork work, void* data) override;
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                               uint32_t overallPercent) override;
    // Paints, and handles every message but the user's input, meanwhile.
    void Pause(uint32_t milliseconds) override;

private:
    using Clock = std::chrono::steady_clock;

    // Hands the pending controls to the dialog, which handles the
    // application's messages.
    CErrorState ShowPending();

    TfrmFsProgress mDialog;
    const Clock::duration mInterval;
    Clock::time_point mShownAt;
    bool mShown = false;
    // The controls reported since the dialog last showed them.
    uint32_t mPendingFlags = 0;
    std::string mText;
    uint32_t mMemberPercent = 0;
    uint32_t mOverallPercent = 0;
};

// ExtractProgramArchive (Extractor.h) with the forms and the progress
// dialog.
CErrorState ExtractProgramArchive(const std::string& programPath);

// The run over the program's own file (/proc/self/exe) with the forms and
// the progress dialog, once the start-up (the factories) answered
// `startup`; a failed start-up is shown as any failure is.
void ExtractSelf(const CErrorState& startup);

} // namespace Qvt
