// Until the self-decrypting program builder joins the module, its command
// does nothing.
#include "QvtShellExt/ArchiveCommand.h"

namespace Qvt {

void BuildSelfDecryptingExe(const CConextData&) {}

} // namespace Qvt
