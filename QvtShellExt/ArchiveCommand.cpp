// The archive menu's command: the selection becomes a self-decrypting
// program through the shell extension's engine and the helper server. What
// fails (a selection it cannot take whole, a stub that cannot be copied, a
// member or a build the helper refuses) is told in a message box here, with
// the system's reason; a cancel is no failure. The shell gets nothing back.
#include "QvtShellExt/ArchiveCommand.h"

#include <string>
#include <vector>

#include "Base/SystemErrorText.h"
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

constexpr char kFailedText[] = "创建自解密EXE文件失败";

// A command that made no program says so where the user sees it: the code
// table's text and the system's reason under the product's caption, as the
// core shows its errors.
void ShowFailure(const CErrorState& why)
{
    if (why.IsntError() || why == CErrorState(eQvtError_Cancelled, 0))
        return;
    const std::string text = std::string(kFailedText) + "\n" + ErrorPairText(why.ErrorCode(), why.SystemError());
    Ui::MessageBox(nullptr, text, "Ormavel", Ui::MB_OK | Ui::MB_ICONERROR);
}

} // namespace

void BuildSelfDecryptingExe(const CConextData& selection)
{
    if (gShellExtEngine == nullptr)
        return;
    std::vector<CCp936Text> stored;
    CErrorState result = StoredSelection(selection, stored);
    if (result.IsntError())
        result = BuildSelfDecryptingExe(*gShellExtEngine, stored, nullptr);
    ShowFailure(result);
}

} // namespace Qvt
