// The archive menu's command: builds a self-decrypting program of the
// selection through the helper server. What fails is told by the helper,
// never by the shell extension.
#pragma once

#include <vector>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"

namespace Qvt {

class CConextData;

// The menu's selection (UTF-8) as the stored paths the builder walks, in
// the same order; {-99994, 1113} for a path with no code page 936 form.
CErrorState StoredSelection(const CConextData& selection, std::vector<CCp936Text>& stored);

void BuildSelfDecryptingExe(const CConextData& selection);

} // namespace Qvt
