// The progress page's logic, the last page of every image wizard: when shown
// it runs the context's creator and shows what the creator reports (time-
// stamped status lines, the overall percentage, the elapsed time); it owns
// the notify protocol by which a creator reports and learns that the user
// wants it to stop; and it decides how the wizard ends: Finish after
// success, Cancel (asking first while the creator runs) otherwise.
//
//   kind 0 information  a line with image 0                answers the stop request
//   kind 1 percent      the bar and "37%", no line         answers the stop request
//   kind 2 warning      a line with image 1                answers the stop request
//   kind 3 error        a line with image 2                answers true
//
// The form (TfrmCreatingProgress) or a headless page is its IProgressView.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Win32/Win32Time.h"

namespace Qvt {

class CWizardPage;
struct SWizardServices;

class IProgressView {
public:
    virtual ~IProgressView() = default;
    // Appends a status line (image 0 information, 1 warning, 2 error) and
    // scrolls to it.
    virtual void AddStatusLine(int image, const std::string& stamp, const std::string& text) = 0;
    // The bar's position and the percent label's text.
    virtual void ShowPercent(uint32_t percent, const std::string& text) = 0;
    virtual void ShowElapsed(const std::string& text) = 0;
    virtual void EnableButtons(bool prior, bool finish, bool cancel) = 0;
    // The one-second timer that calls TimerTimer.
    virtual void RunTimer(bool on) = 0;
    // Paints the page at once (the creator may keep the thread busy).
    virtual void RepaintNow() = 0;
};

class ProgressController {
public:
    static constexpr uint32_t kHelpTopic = 0x80000012;

    ProgressController(CWizardPage& page, IProgressView& view, const SWizardServices& services);
    ProgressController(const ProgressController&) = delete;
    ProgressController& operator=(const ProgressController&) = delete;

    // The page protocol (the page runs the base behaviour first).
    void InitializeThisPage() { UpdateButtons(); }
    // Runs the creator; returns when it ended.
    void ThisPageShown();
    // The close request: see the page's states below.
    bool CancelThisPage();

    void UpdateButtons();
    void btnFinishClick();
    // Cancel asks as a close request does, and ignores the answer: after a
    // stop the page stays, with the run ended, until Cancel once more.
    void btnCancelClick() { (void)CancelThisPage(); }
    void btnHelpClick();
    void TimerTimer();

    // The notify protocol. NotifyEntry is the context's notify callback;
    // its parameter is the controller.
    bool Notify(uint8_t kind, uint32_t value, std::string_view text);
    static bool NotifyEntry(void* param, uint8_t kind, uint32_t value, std::string_view text);

    bool Running() const { return mRunning; }
    bool Succeeded() const { return mSucceeded; }
    bool StopRequested() const { return mStopRequested; }
    uint32_t ElapsedSeconds() const { return mElapsedSeconds; }

    // "01:02:05": hours, minutes and seconds, each at least two digits.
    static std::string ElapsedText(uint32_t seconds);
    // "MM-DD HH:MM:SS".
    static std::string StampText(const Win32::SYSTEMTIME& time);

private:
    void AddLine(int image, std::string_view text);

    CWizardPage& mPage;
    IProgressView& mView;
    const SWizardServices& mServices;
    bool mRunning = false;
    bool mSucceeded = false;
    // The user confirmed a stop, or the run ended cancelled or by an
    // exception; also the answer to a close request.
    bool mStopRequested = false;
    uint32_t mElapsedSeconds = 0;
};

} // namespace Qvt
