// The helper's own passphrase dialog: the passphrase of a new archive,
// typed twice so that a typo cannot lock the archive, at most a given
// number of code page 936 bytes. A test option answers it from a script
// instead (SetScriptedAnswers).
#pragma once

#include <string>
#include <vector>

#include "Base/ErrorState.h"

namespace Qvt {

// Asks; on OK the passphrase (UTF-8) is in `passphrase`; -99987 when the
// user cancelled.
CErrorState AskNewPassphrase(uint32_t maximumBytes, std::string& passphrase);

// Overwrites a text that held a passphrase before it is dropped.
void WipeText(std::string& text);

// Answers for the prompts, one a call, in order: the text to enter, or an
// empty optional for Cancel. Once they run out the dialog is shown again.
void SetScriptedAnswers(std::vector<std::string> answers);

} // namespace Qvt
