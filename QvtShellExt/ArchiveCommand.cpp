// The archive menu's command: the selection becomes a self-decrypting
// program through the shell extension's engine and the helper server. The
// flow tells the user of its failures itself; the shell gets nothing back.
#include "QvtShellExt/ArchiveCommand.h"

#include "QvtShellExt/ContextMenu.h"
#include "QvtShellExt/SelfDecryptingExe.h"
#include "QvtShellExt/ShellExtEngine.h"

namespace Qvt {

void BuildSelfDecryptingExe(const CConextData& selection)
{
    if (gShellExtEngine != nullptr)
        static_cast<void>(BuildSelfDecryptingExe(*gShellExtEngine, selection.Paths(), nullptr));
}

} // namespace Qvt
