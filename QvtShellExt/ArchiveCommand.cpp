// The archive menu's command: the selection becomes a self-decrypting
// program through the shell extension's engine and the helper server. The
// flow tells the user of its failures itself; the shell gets nothing back.
#include "QvtShellExt/ArchiveCommand.h"

#include <vector>

#include "Platform/Text/Cp936.h"
#include "QvtShellExt/ContextMenu.h"
#include "QvtShellExt/SelfDecryptingExe.h"
#include "QvtShellExt/ShellExtEngine.h"

namespace Qvt {

// The menu keeps its selection in UTF-8; the builder walks stored paths.
// This is the one place where the selection changes encoding. Every
// selected path came from a stored one, so each has a code page 936 form;
// one that has none ends the command with the conversion's pair before
// anything is asked.
CErrorState StoredSelection(const CConextData& selection, std::vector<CCp936Text>& stored)
{
    stored.clear();
    for (const CUtf8Text& path : selection.Paths()) {
        CCp936Text cp936;
        if (const CErrorState converted = Text::ToCp936(path, cp936); converted.IsError())
            return converted;
        stored.push_back(std::move(cp936));
    }
    return {};
}

void BuildSelfDecryptingExe(const CConextData& selection)
{
    std::vector<CCp936Text> stored;
    if (gShellExtEngine != nullptr && StoredSelection(selection, stored).IsntError())
        static_cast<void>(BuildSelfDecryptingExe(*gShellExtEngine, stored, nullptr));
}

} // namespace Qvt
