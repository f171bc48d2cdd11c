// The mount road's questions as the core's forms ask them: the passphrase
// prompt, the error box for a wrong passphrase, and the retry dialog of a
// failed eject.
#pragma once

#include <string>

#include "QvtCoreDLL/Mount/MountRoad.h"

namespace Qvt::Core {

class CDialogMountQuestions final : public IMountQuestions {
public:
    // The prompt without key information. No application: -99995.
    CErrorState AskPassphrase(const SReadOnlyRules& rules, char* passphrase, uint32_t capacity, uint32_t& length,
                              bool& readOnly) override;
    // The code table's text for the error in a message box.
    void TellWrongPassphrase(const CErrorState& error) override;
    // The retry dialog for `lastError`. A failure without a program code
    // shows the text of -99910 and the system error in decimal; -99995
    // without an application.
    CErrorState AskTryAgainWithForce(const CErrorState& lastError, bool& force) override;
};

// The text the retry dialog shows for `lastError` (UTF-8).
std::string TryAgainMessage(const CErrorState& lastError);

} // namespace Qvt::Core
