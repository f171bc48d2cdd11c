/*
 * Supplies the real wizard seams: synchronised calls go to Ui::Synchronize, waits are
 * CEventLoopWait objects, message boxes open over whichever widget is modal at that moment, and
 * help goes to Core::ShowHelpTopic. WizardServices builds one function-local static of each on
 * first call and returns the same SWizardServices for the rest of the process.
 */
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

#include <QApplication>
#include <QEventLoop>

#include <atomic>

#include "Platform/Ui/EventWait.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/Synchronize.h"
#include "QvtCoreDLL/Help/Help.h"

namespace Qvt {
namespace {

class CEventLoopWait final : public IUiWait {
public:
    void Wake() override
    {
        // The flag is set before mWait is woken, so Run's own loop sees it even when mWait.Run has
        // already returned.
        mWoken = true;
        mWait.Wake();
    }

    void Run(const std::function<void()>& ending) override
    {
        if (mWait.Run())
            return;
        // The application is ending: its loops return at once from now on,
        // but the worker may still wait for a synchronised call.
        ending();
        // This loop keeps serving events, including synchronised calls, until Wake sets the flag.
        while (!mWoken)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

private:
    Ui::CEventWait mWait;
    // The flag is atomic because Wake and Run are called on different threads.
    std::atomic<bool> mWoken{false};
};

} // namespace

void CUiInvoker::Synchronize(const std::function<void()>& call)
{
    Ui::Synchronize(call);
}

std::unique_ptr<IUiWait> CUiInvoker::NewWait()
{
    return std::make_unique<CEventLoopWait>();
}

int CUiMessageBoxes::MessageBox(std::string_view text, std::string_view caption, Win32::UINT flags)
{
    return Ui::MessageBox(QApplication::activeModalWidget(), text, caption, flags);
}

int CUiMessageBoxes::MessageBoxWithDetails(std::string_view text, std::string_view caption, Win32::UINT flags,
                                           const std::vector<std::string>& details)
{
    return Ui::MessageBox(QApplication::activeModalWidget(), text, caption, flags, details);
}

void CHelpTopics::ShowHelpTopic(uint32_t topic)
{
    Core::ShowHelpTopic(topic);
}

const SWizardServices& WizardServices()
{
    static CUiInvoker invoker;
    static CUiMessageBoxes messageBoxes;
    static CHelpTopics help;
    static CSystemClock clock;
    static CSystemInfo systemInfo;
    static const SWizardServices services{invoker, messageBoxes, help, clock, systemInfo};
    return services;
}

} // namespace Qvt
