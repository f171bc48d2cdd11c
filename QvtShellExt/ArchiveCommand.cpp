// The archive menu's command: the selection becomes a self-decrypting
// program through the shell extension's engine and the helper server. The
// flow tells the user of its failures itself; the shell gets nothing back.
// A selection it cannot take whole is refused in a message box here.
#include "QvtShellExt/ArchiveCommand.h"

#include <vector>

#include "Base/ErrorTable.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/MessageBox.h"
#include "QvtShellExt/ContextMenu.h"
#include "QvtShellExt/SelfDecryptingExe.h"
#include "QvtShellExt/ShellExtEngine.h"

namespace Qvt {

// The menu keeps its selection in UTF-8; the builder walks stored paths.
// This is the one place where the selection changes encoding. A selection
// missing a name the shell could not give ends the command with that pair,
// and so does a path with no code page 936 form, before anything is asked.
CErrorState StoredSelection(const CConextData& selection, std::vector<CCp936Text>& stored)
{
    stored.clear();
    if (selection.Refused().IsError())
        return selection.Refused();
    for (const CUtf8Text& path : selection.Paths()) {
        CCp936Text cp936;
        if (const CErrorState converted = Text::ToCp936(path, cp936); converted.IsError()) {
            stored.clear();
            return converted;
        }
        stored.push_back(std::move(cp936));
    }
    return {};
}

namespace {

// A selection the command cannot pack whole is refused where the user sees
// it: the code table's text under the product's caption, as the core shows
// its errors, and nothing is packed.
void ShowRefusal(const CErrorState& why)
{
    char text[512];
    static_cast<void>(ErrorText(why.ErrorCode(), sizeof text, text));
    Ui::MessageBox(nullptr, text, "Ormavel", Ui::MB_OK | Ui::MB_ICONERROR);
}

} // namespace

void BuildSelfDecryptingExe(const CConextData& selection)
{
    if (gShellExtEngine == nullptr)
        return;
    std::vector<CCp936Text> stored;
    if (const CErrorState taken = StoredSelection(selection, stored); taken.IsError())
        ShowRefusal(taken);
    else
        static_cast<void>(BuildSelfDecryptingExe(*gShellExtEngine, stored, nullptr));
}

} // namespace Qvt
