// The archive menu's command: builds a self-decrypting program of the
// selection through the helper server. What fails is told by the helper,
// never by the shell extension.
#pragma once

namespace Qvt {

class CConextData;

void BuildSelfDecryptingExe(const CConextData& selection);

} // namespace Qvt
