/*
 * Implements the test kit's fakes. Message boxes are checked in order against a queue of expected
 * boxes. The fake invoker puts calls from other threads on a queue under one mutex and condition
 * variable; a wait on the test's thread runs them and signals each caller when its call is done.
 * The spy pool compares a 4096-byte draw with the previous one, the notify recorder installs
 * itself in the context, and the harness calls the test's user function where a real frame would
 * run its modal loop.
 */
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

void ExpectAssertion(const std::function<void()>& run, std::string_view expression)
{
    // For this scope a failed QVT_ASSERT throws AssertionFailure; any other exception from `run`
    // passes out of this function.
    ScopedThrowingAsserts throwing;
    try {
        run();
        ADD_FAILURE() << "no assertion, expected " << expression;
    } catch (const AssertionFailure& failure) {
        EXPECT_EQ(failure.expression, expression);
    }
}

std::string RootFile(const std::string& name)
{
    return StateRootPath() + "/" + name;
}

std::string ContextPath(const std::string& hostPath)
{
    std::string stored, text;
    // A failing step fails the test and names the path, but the function still returns whatever
    // `text` holds.
    EXPECT_TRUE(Text::WindowsPathFromHost(hostPath, stored).IsntError()) << hostPath;
    EXPECT_TRUE(Text::Utf8FromCp936(stored, text).IsntError()) << hostPath;
    return text;
}

// ---- Message boxes ------------------------------------------------------------

CScriptedMessageBoxes::~CScriptedMessageBoxes()
{
    // Any expectation still queued here was never matched by a shown box.
    for (const auto& [box, answer] : mExpected)
        ADD_FAILURE() << "the message box \"" << box.text << "\" never came";
}

CScriptedMessageBoxes& CScriptedMessageBoxes::Expect(SBox box, int answer)
{
    mExpected.emplace_back(std::move(box), answer);
    return *this;
}

int CScriptedMessageBoxes::MessageBoxWithDetails(std::string_view text, std::string_view caption, Win32::UINT flags,
                                                 const std::vector<std::string>& details)
{
    const int answer = MessageBox(text, caption, flags);
    // MessageBox has just pushed an empty details entry for this box; replacing it keeps Details()
    // index-aligned with Shown().
    mDetails.back() = details;
    return answer;
}

int CScriptedMessageBoxes::MessageBox(std::string_view text, std::string_view caption, Win32::UINT flags)
{
    mShown.push_back(SBox{std::string(text), std::string(caption), flags});
    // Pushed before the check, so even an unexpected box gets its details slot.
    mDetails.emplace_back();
    if (mExpected.empty()) {
        ADD_FAILURE() << "unexpected message box \"" << text << "\" (" << caption << ")";
        return 0;
    }
    // The front expectation is used up even on a mismatch, so later expectations still line up
    // with later boxes.
    const auto [box, answer] = std::move(mExpected.front());
    mExpected.pop_front();
    EXPECT_EQ(text, box.text);
    EXPECT_EQ(caption, box.caption);
    EXPECT_EQ(flags, box.flags) << "flags of \"" << text << "\"";
    // The scripted answer comes back only when text, caption and flags all match; right text with
    // wrong flags answers 0.
    return text == box.text && caption == box.caption && flags == box.flags ? answer : 0;
}

// ---- The user-interface thread ------------------------------------------------

class CFakeUiInvoker::CWait final : public IUiWait {
public:
    explicit CWait(CFakeUiInvoker& invoker) : mInvoker(invoker) {}

    void Wake() override
    {
        std::lock_guard lock(mInvoker.mMutex);
        mWoken = true;
        mInvoker.mChanged.notify_all();
    }

    void Run(const std::function<void()>& ending) override
    {
        EXPECT_EQ(std::this_thread::get_id(), mInvoker.mUiThread) << "a wait off the user-interface thread";
        // The exchange clears the flag, so only the next wait runs `ending`, not the waits after
        // it.
        if (std::exchange(mInvoker.mEndApplication, false))
            ending();
        std::unique_lock lock(mInvoker.mMutex);
        for (;;) {
            // Wakes on Wake or a queued call. Since the loop returns only once the queue is empty,
            // calls queued before or after Wake are all served before the wait ends.
            mInvoker.mChanged.wait(lock, [this] { return mWoken || !mInvoker.mQueue.empty(); });
            if (mInvoker.mQueue.empty())
                return;
            SCall* call = mInvoker.mQueue.front();
            mInvoker.mQueue.pop_front();
            // The mutex is released while the call runs, so other threads can queue calls and Wake
            // can take the lock in the meantime.
            lock.unlock();
            try {
                (*call->call)();
            } catch (...) {
                // Kept, and rethrown on the calling thread by Synchronize.
                call->raised = std::current_exception();
            }
            lock.lock();
            call->done = true;
            ++mInvoker.mServed;
            // notify_all wakes every blocked caller; each one checks only its own `done`.
            mInvoker.mChanged.notify_all();
        }
    }

private:
    CFakeUiInvoker& mInvoker;
    bool mWoken = false;
};

void CFakeUiInvoker::Synchronize(const std::function<void()>& call)
{
    // On the user-interface thread the call runs at once: queueing it would wait for a wait on
    // this same thread, which cannot run while the thread blocks.
    if (std::this_thread::get_id() == mUiThread) {
        call();
        return;
    }
    // The record lives on this stack frame and the queue holds only its address; this stays valid
    // because the caller blocks until `done`.
    SCall queued{&call, false, nullptr};
    std::unique_lock lock(mMutex);
    mQueue.push_back(&queued);
    mChanged.notify_all();
    mChanged.wait(lock, [&queued] { return queued.done; });
    if (queued.raised)
        std::rethrow_exception(queued.raised);
}

std::unique_ptr<IUiWait> CFakeUiInvoker::NewWait()
{
    return std::make_unique<CWait>(*this);
}

size_t CFakeUiInvoker::CallsServed() const
{
    std::lock_guard lock(mMutex);
    return mServed;
}

// ---- The machine --------------------------------------------------------------

bool CFakeSystemInfo::VolumeSpace(std::string_view folder, SVolumeSpace& space)
{
    const SVolume* best = nullptr;
    // The longest matching folder wins: with volumes "/a" and "/a/b", the folder "/a/b/c" picks
    // "/a/b". Matching is a plain string prefix, so "/ab" also matches "/a".
    for (const SVolume& volume : mVolumes) {
        if (folder.substr(0, volume.folder.size()) == volume.folder &&
            (best == nullptr || volume.folder.size() > best->folder.size()))
            best = &volume;
    }
    // A folder under no volume, or under a failing one, answers false and leaves `space`
    // untouched.
    if (best == nullptr || best->failing)
        return false;
    space.mountPoint = best->folder;
    space.freeBytes = best->freeBytes;
    return true;
}

EPathKind CFakeSystemInfo::PathKind(std::string_view path)
{
    // The map's std::less<> comparator lets find take the string_view without building a string.
    const auto found = mKinds.find(path);
    return found == mKinds.end() ? EPathKind::Missing : found->second;
}

void CFakeSystemInfo::AddVolume(std::string folder, uint64_t freeBytes, bool failing)
{
    mVolumes.push_back(SVolume{std::move(folder), freeBytes, failing});
}

// ---- The random pool ----------------------------------------------------------

CSpyRandomPool::CSpyRandomPool()
{
    EXPECT_TRUE(mPool.IsntError());
    // The first fingerprint is the baseline for the first Stirred.
    mLastSeen = Fingerprint();
}

std::vector<uint8_t> CSpyRandomPool::Fingerprint()
{
    // Without the system's bytes a draw shows the pool itself; 4096 draws
    // reach every one of its 1024 bytes but a handful.
    mSystemRandom.zeros = true;
    std::vector<uint8_t> bytes(4096);
    EXPECT_TRUE(mPool.GetRandomBytes(bytes.data(), static_cast<uint32_t>(bytes.size())).IsntError());
    // Restored at once, so draws made outside a fingerprint take the system's bytes again.
    mSystemRandom.zeros = false;
    return bytes;
}

bool CSpyRandomPool::Stirred()
{
    std::vector<uint8_t> now = Fingerprint();
    const bool changed = now != mLastSeen;
    // The new fingerprint becomes the baseline, so the next call reports only changes made after
    // this one.
    mLastSeen = std::move(now);
    return changed;
}

// ---- Reports ------------------------------------------------------------------

CNotifyRecorder::CNotifyRecorder(WizardContext& context, IUiInvoker& invoker)
{
    // The context keeps a pointer to this recorder, so the recorder has to outlive every report
    // the creator sends.
    context.notifyCallback = &CNotifyRecorder::Entry;
    context.notifyCallbackParam = this;
    context.uiInvoker = &invoker;
}

bool CNotifyRecorder::Entry(void* param, uint8_t kind, uint32_t value, std::string_view text)
{
    auto* recorder = static_cast<CNotifyRecorder*>(param);
    // Recorded before the rule runs, so the rule's argument is the entry just stored; with no rule
    // the answer is false.
    recorder->reports.push_back(SReport{kind, value, std::string(text), std::this_thread::get_id()});
    return recorder->answer ? recorder->answer(recorder->reports.back()) : false;
}

std::vector<std::string> CNotifyRecorder::Texts(uint8_t kind) const
{
    std::vector<std::string> texts;
    for (const SReport& report : reports) {
        if (report.kind == kind)
            texts.push_back(report.text);
    }
    return texts;
}

// ---- Pages --------------------------------------------------------------------

CScriptedPage::CScriptedPage(std::string caption, std::function<bool(const WizardContext&)> canShow)
    : mCaption(std::move(caption)), mCanShow(std::move(canShow))
{
}

void CScriptedPage::InitializeThisPage()
{
    // The base initialisation runs first, so the hook sees the page after it.
    CWizardPage::InitializeThisPage();
    ++initializations;
    if (onInitialize)
        onInitialize(*this);
}

bool CScriptedPage::CanShowThisPage()
{
    // With no rule, the page always shows.
    return mCanShow ? mCanShow(Context()) : true;
}

void CScriptedPage::ThisPageShown(bool forward)
{
    shownForward.push_back(forward);
    if (onShown)
        onShown(*this);
}

bool CScriptedPage::CancelThisPage()
{
    ++cancelRequests;
    // Counted whether the hook or the base page answers.
    return onCancel ? onCancel(*this) : CWizardPage::CancelThisPage();
}

void CHeadlessProgressPage::InitializeThisPage()
{
    CWizardPage::InitializeThisPage();
    // The controller is initialised after the base page.
    mController.InitializeThisPage();
}

void CHeadlessProgressPage::AddStatusLine(int image, const std::string& stamp, const std::string& text)
{
    lines.push_back(SLine{image, stamp, text});
}

void CHeadlessProgressPage::ShowPercent(uint32_t value, const std::string& text)
{
    percents.push_back(value);
    percentText = text;
}

void CHeadlessProgressPage::EnableButtons(bool prior, bool finish, bool cancel)
{
    priorEnabled = prior;
    finishEnabled = finish;
    cancelEnabled = cancel;
}

// ---- The frame ----------------------------------------------------------------

bool CWizardHarness::Run(WizardContext& context, std::function<void()> user)
{
    mUser = std::move(user);
    // Reset on each run, so a second Run on the same harness does not report the flags of the one
    // before.
    closed = false;
    leftOpen = false;
    return mFrame.Execute(context);
}

void CWizardHarness::SetPageVisible(IWizardPage& page, bool visible_)
{
    if (visible_) {
        visible = &page;
        shown.push_back(&page);
    } else if (visible == &page) {
        visible = nullptr;
    }
}

void CWizardHarness::RunModal()
{
    if (mUser)
        mUser();
    // True when the user's part returned and nothing called CloseWindow.
    leftOpen = !closed;
}

} // namespace Qvt::test
