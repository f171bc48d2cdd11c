// Test kit of the image wizards, for the tests of every page, wizard and
// creator: fakes of the seams (message boxes answered from a script, a
// user-interface thread that is the test's own thread, a fixed clock, a
// machine of the test's choosing, recorded help), a random pool that tells
// whether it was stirred, a recorder of a creator's reports, and a headless
// frame with scripted pages and a progress page, which run a wizard's page
// sequence, and its creator, without a screen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "QvtCoreDLL/Wizard/Frame/ProgressController.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardController.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"
#include "TestSupport/RandomPool.h"
#include "TestSupport/TickCount.h"

namespace Qvt::test {

// A megabyte, the unit the wizards' size fields take.
inline constexpr uint64_t kMB = 1048576;

// Runs `run` under throwing assertions and checks that it fails the
// assertion on `expression` (the text QVT_ASSERT names).
void ExpectAssertion(const std::function<void()>& run, std::string_view expression);

// A file in the test's state root (its Linux path), and the form the
// wizard's context holds for a Linux path: UTF-8 in Windows form.
std::string RootFile(const std::string& name);
std::string ContextPath(const std::string& hostPath);

// Message boxes answered in the order they are expected. A box that comes
// unexpected, or shows another text, caption or flags, is a test failure and
// answers 0; expectations left when the object dies are failures too.
class CScriptedMessageBoxes final : public IMessageBoxes {
public:
    struct SBox {
        std::string text;
        std::string caption;
        Win32::UINT flags = 0;
    };

    ~CScriptedMessageBoxes() override;
    CScriptedMessageBoxes& Expect(SBox box, int answer);
    int MessageBox(std::string_view text, std::string_view caption, Win32::UINT flags) override;
    int MessageBoxWithDetails(std::string_view text, std::string_view caption, Win32::UINT flags,
                              const std::vector<std::string>& details) override;

    const std::vector<SBox>& Shown() const { return mShown; }
    // The detail lines of each box shown (none for a plain box).
    const std::vector<std::vector<std::string>>& Details() const { return mDetails; }
    size_t Pending() const { return mExpected.size(); }

private:
    std::deque<std::pair<SBox, int>> mExpected;
    std::vector<SBox> mShown;
    std::vector<std::vector<std::string>> mDetails;
};

// The user-interface thread is the thread that made the invoker (the
// test's). Calls from other threads queue until a wait on this thread runs
// them; calls on this thread run at once.
class CFakeUiInvoker final : public IUiInvoker {
public:
    void Synchronize(const std::function<void()>& call) override;
    std::unique_ptr<IUiWait> NewWait() override;

    // Calls that ran for another thread.
    size_t CallsServed() const;
    // The next wait first runs its `ending`, as when the application ends.
    void EndApplicationInNextWait() { mEndApplication = true; }

private:
    class CWait;
    struct SCall {
        const std::function<void()>* call;
        bool done = false;
        std::exception_ptr raised;
    };

    const std::thread::id mUiThread = std::this_thread::get_id();
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<SCall*> mQueue;
    size_t mServed = 0;
    bool mEndApplication = false;
};

class CFixedClock final : public IClock {
public:
    Win32::SYSTEMTIME LocalTime() override { return now; }
    Win32::SYSTEMTIME now{2024, 3, 0, 7, 9, 5, 2, 0};
};

class CRecordedHelp final : public IHelpTopic {
public:
    void ShowHelpTopic(uint32_t topic) override { topics.push_back(topic); }
    std::vector<uint32_t> topics;
};

// A machine of the test's making. A folder's volume is the one whose folder
// is the longest prefix of it; a folder under none cannot be asked. Paths
// not set are missing.
class CFakeSystemInfo final : public ISystemInfo {
public:
    uint64_t TotalMemoryBytes() override { return totalMemory; }
    bool VolumeSpace(std::string_view folder, SVolumeSpace& space) override;
    EPathKind PathKind(std::string_view path) override;

    // `failing`: asking for its space fails.
    void AddVolume(std::string folder, uint64_t freeBytes, bool failing = false);
    void SetPathKind(std::string path, EPathKind kind) { mKinds[std::move(path)] = kind; }

    uint64_t totalMemory = uint64_t{512} << 20;

private:
    struct SVolume {
        std::string folder;
        uint64_t freeBytes;
        bool failing;
    };
    std::vector<SVolume> mVolumes;
    std::map<std::string, EPathKind, std::less<>> mKinds;
};

// Every seam faked, and the services over them.
struct CFakeWizardServices {
    CScriptedMessageBoxes messageBoxes;
    CFakeUiInvoker invoker;
    CRecordedHelp help;
    CFixedClock clock;
    CFakeSystemInfo systemInfo;
    const SWizardServices services{invoker, messageBoxes, help, clock, systemInfo};
};

// A random pool that tells whether it was stirred since the last look. While
// it lives the tick count stands still, so a stir is the same at every run;
// the same stir twice cancels out, so look after each.
class CSpyRandomPool {
public:
    CSpyRandomPool();
    CQvtGlobalRandomPool& Pool() { return mPool; }
    // Whether the pool changed since it was made or last asked.
    bool Stirred();

private:
    std::vector<uint8_t> Fingerprint();

    ScopedTickCount mTick{0x5A17};
    CTestSystemRandom mSystemRandom;
    CQvtGlobalRandomPool mPool{mSystemRandom.Source()};
    std::vector<uint8_t> mLastSeen;
};

// Stands for the progress page in a creator's test: installs itself as the
// context's notify callback (with the invoker given), records every report
// with the thread it came from, and answers from a rule (default: go on).
class CNotifyRecorder {
public:
    struct SReport {
        uint8_t kind;
        uint32_t value;
        std::string text;
        std::thread::id thread;
    };

    CNotifyRecorder(WizardContext& context, IUiInvoker& invoker);
    std::function<bool(const SReport&)> answer;
    std::vector<SReport> reports;
    // The texts of the reports of one kind, in order.
    std::vector<std::string> Texts(uint8_t kind) const;

private:
    static bool Entry(void* param, uint8_t kind, uint32_t value, std::string_view text);
};

// A page without a screen: rules and hooks of the test's choosing, and a
// record of what the frame did with it. Its buttons are the base page's:
// Prior and Next enabled where a page lies that way.
class CScriptedPage : public CWizardPage {
public:
    explicit CScriptedPage(std::string caption, std::function<bool(const WizardContext&)> canShow = {});

    std::string Caption() const override { return mCaption; }
    void InitializeThisPage() override;
    bool CanShowThisPage() override;
    void ThisPageShown(bool forward) override;
    bool CancelThisPage() override;

    bool PriorEnabled() const { return ExistsPriorPage(); }
    bool NextEnabled() const { return ExistsNextPage(); }

    std::function<void(CScriptedPage&)> onInitialize;
    std::function<void(CScriptedPage&)> onShown;
    // Answers the close request; empty: the base behaviour.
    std::function<bool(CScriptedPage&)> onCancel;

    int initializations = 0;
    int cancelRequests = 0;
    std::vector<bool> shownForward;

private:
    std::string mCaption;
    std::function<bool(const WizardContext&)> mCanShow;
};

// The progress page without a screen: the real controller over a recording
// view.
class CHeadlessProgressPage final : public CWizardPage, public IProgressView {
public:
    struct SLine {
        int image;
        std::string stamp;
        std::string text;
    };

    explicit CHeadlessProgressPage(const SWizardServices& services) : mController(*this, *this, services) {}

    std::string Caption() const override { return "开始执行"; }
    void InitializeThisPage() override;
    void ThisPageShown(bool) override { mController.ThisPageShown(); }
    bool CancelThisPage() override { return mController.CancelThisPage(); }

    ProgressController& Controller() { return mController; }
    // The page's buttons.
    void ClickFinish() { mController.btnFinishClick(); }
    void ClickCancel() { mController.btnCancelClick(); }
    void Tick() { mController.TimerTimer(); }

    void AddStatusLine(int image, const std::string& stamp, const std::string& text) override;
    void ShowPercent(uint32_t value, const std::string& text) override;
    void ShowElapsed(const std::string& text) override { elapsed = text; }
    void EnableButtons(bool prior, bool finish, bool cancel) override;
    void RunTimer(bool on) override { timerRunning = on; }
    void RepaintNow() override { ++repaints; }

    std::vector<SLine> lines;
    std::vector<uint32_t> percents;
    std::string percentText = "0%";
    std::string elapsed = "00:00:00";
    bool priorEnabled = false;
    bool finishEnabled = false;
    bool cancelEnabled = true;
    bool timerRunning = false;
    int repaints = 0;

private:
    ProgressController mController;
};

// The frame without a screen. Run executes the wizard; `user` stands for
// the user while the window is up and is called once, where the real frame
// runs its modal loop. What the window showed is recorded.
class CWizardHarness final : public IWizardView {
public:
    CWizardHarness() : mFrame(*this) {}

    WizardController& Frame() { return mFrame; }
    bool Run(WizardContext& context, std::function<void()> user);

    // The window's close button (and Escape).
    void PressClose() { mFrame.CloseRequested(); }

    void AttachPage(IWizardPage& page) override { attached.push_back(&page); }
    void SetPageVisible(IWizardPage& page, bool visible) override;
    void SetCaption(const std::string& text) override { caption = text; }
    void RunModal() override;
    void CloseWindow() override { closed = true; }

    std::vector<IWizardPage*> attached;
    // The pages in the order they were made visible.
    std::vector<IWizardPage*> shown;
    IWizardPage* visible = nullptr;
    std::string caption;
    bool closed = false;
    // The user's part ended with the window still open.
    bool leftOpen = false;

private:
    WizardController mFrame;
    std::function<void()> mUser;
};

} // namespace Qvt::test
