// The shell's side of context-menu handlers, shared by the menu launcher
// and the test shell qvtshellhost: which handlers the registry names for a
// selection, as the shell looks them up (of a single file its extension's
// ProgID, then "*" for files, "Folder" for a folder, "Drive" for a drive's
// root), and each handler made through CoCreateInstance and handed the
// selection as CF_HDROP. Paths are in Windows form, UTF-8 text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/Com/ShellExtInterfaces.h"
#include "Platform/Com/Unknown.h"

namespace Qvt::Shell {

// (CLSID text, the key it was found under), each CLSID once.
std::vector<std::pair<std::string, std::string>> FindContextMenuHandlers(const std::vector<std::string>& paths);

// The handler of `clsid` made and initialised with the selection (`wide`:
// the drop list in UTF-16). `initialized` is what Initialize answered; the
// result fails when the handler could not be made.
Win32::HRESULT MakeContextMenuHandler(const std::string& clsid, const std::vector<std::string>& paths, bool wide,
                                      Com::CComPtr<Win32::IContextMenu>& menu, Win32::HRESULT& initialized);

} // namespace Qvt::Shell
