// The helper's own passphrase dialog: the passphrase of a new archive,
// typed twice so that a typo cannot lock the archive, at most a given
// number of code page 936 bytes. A test option answers it from a script
// instead (ScriptedNewPassphrase).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Base/ErrorState.h"

namespace Qvt {

// Asks; on OK the passphrase (UTF-8) is in `passphrase`; -99987 when the
// user cancelled.
CErrorState AskNewPassphrase(uint32_t maximumBytes, std::string& passphrase);

// Overwrites a text that held a passphrase before it is dropped.
void WipeText(std::string& text);

// How the helper asks for a new archive's passphrase, as AskNewPassphrase.
using NewPassphraseAsker = std::function<CErrorState(uint32_t maximumBytes, std::string& passphrase)>;

// Answers the prompts from `answers`, one a call, in order: the text to
// enter, or "CANCEL" for Cancel. Once they run out the dialog is shown.
NewPassphraseAsker ScriptedNewPassphrase(std::vector<std::string> answers);

} // namespace Qvt
