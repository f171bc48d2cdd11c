// The wizards' seams on screen: the user-interface thread through
// Ui::Synchronize and an event-loop wait, the system's message boxes, the
// help file, the machine's clock and the machine itself. Pages and the
// progress page take these unless a test hands them fakes.
#pragma once

#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {

// Synchronised calls run from the application's event loop; a wait serves
// them (and every other event) until the worker wakes it, and goes on
// serving after the application's loop was told to end.
class CUiInvoker final : public IUiInvoker {
public:
    void Synchronize(const std::function<void()>& call) override;
    std::unique_ptr<IUiWait> NewWait() override;
};

// Ui::MessageBox, over the window that is modal at the time.
class CUiMessageBoxes final : public IMessageBoxes {
public:
    int MessageBox(std::string_view text, std::string_view caption, Win32::UINT flags) override;
    int MessageBoxWithDetails(std::string_view text, std::string_view caption, Win32::UINT flags,
                              const std::vector<std::string>& details) override;
};

// The core's help (QvtShowHelpTopic).
class CHelpTopics final : public IHelpTopic {
public:
    void ShowHelpTopic(uint32_t topic) override;
};

// The real seams, for the life of the process.
const SWizardServices& WizardServices();

} // namespace Qvt
