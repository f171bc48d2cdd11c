// The archive menu's command: builds a self-decrypting program of the
// selection through the helper server, and tells the user what failed.
#pragma once

#include <vector>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"

namespace Qvt {

class CConextData;

// The menu's selection (UTF-8) as the stored paths the builder walks, in
// the same order; {-99994, 1113} for a path with no code page 936 form, and
// the selection's own pair when the shell could not give one of its names.
CErrorState StoredSelection(const CConextData& selection, std::vector<CCp936Text>& stored);

// The program built of the whole selection. A selection StoredSelection
// refuses, or a build that fails, is shown to the user with its error text
// and the system's reason; nothing is packed, or what was is removed.
void BuildSelfDecryptingExe(const CConextData& selection);

} // namespace Qvt
