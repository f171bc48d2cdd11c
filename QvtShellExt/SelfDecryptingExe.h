// The archive menu's command: the current selection of files, folders or
// drives packed into a self-decrypting program. The program is a copy of the
// installed stub ("QvtFsStub.SFX") with an encrypted, compressed archive of
// the selection appended; the helper server builds the archive, this flow
// asks for the passphrase and the target, walks the selection into the
// archive's members, copies the stub and cleans up after a failure.
//
// Paths are stored paths: Windows syntax in code page 936. Members are named
// ".\" + the selected name, and everything inside a selected folder follows
// it with "\" between the levels, a folder before its contents, each folder
// in the order NTFS lists it; a selected drive root adds what its root holds.
// A symbolic link to a file is archived as that file, one to a folder as an
// empty folder member (never followed, so a link to an ancestor cannot make
// the walk loop), and one that points nowhere is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"
#include "Platform/Messages/MessageTypes.h"
#include "QvtShellExt/ShellExtEngine.h"

namespace Qvt {

// The command on `selection` (full stored paths in the order the shell gave
// them; the menu converts its UTF-8 selection once, in ArchiveCommand), from
// the menu of the window `owner`, which the flow needs no further: the
// engine's dialogs and the helper's windows stand over every window of the
// calling thread. Shows nothing itself (the menu's command shows what
// failed) and logs a failure with the target and its reason; the result is
// the first failure ({-99987, 0} when the user cancelled). A
// target the flow wrote is deleted when a later step fails; a file that was
// at the target before stays unless the stub's copy replaced it. An empty
// selection has no first path: the class library's list-index exception
// (Ui::Exception) ends the command.
CErrorState BuildSelfDecryptingExe(CShellExtEngine& engine, const std::vector<CCp936Text>& selection,
                                   Win32::HWND owner);

// Adds each selected path to the archive `handle` as AddTreeToArchive does
// with ".\" as prefix, in selection order, until one fails: its pair.
CErrorState AddSelectionToArchive(CShellExtEngine& engine, const std::vector<CCp936Text>& selection,
                                  uint32_t handle);

// Adds what `pattern` finds (a drive root "E:\" finds its entries) to the
// archive as `prefix` + name, its source `folder` + name, and each found
// folder's contents after it, depth first. A pattern that finds nothing adds
// nothing. A name that has no code page 936 or Windows form fails with
// {-99994, the Win32 error}; a folder that cannot be read with {-99993, the
// Win32 error}; a member the helper refuses with the helper's pair.
CErrorState AddTreeToArchive(CShellExtEngine& engine, const std::string& pattern, const std::string& folder,
                             const std::string& prefix, uint32_t handle);

// Copies the stub from the installation folder (the value "QVTROOT" of
// HKLM "Software\Brennix\Qvtarken", else the folder this module lies in) to
// `target`, with its permission bits, through a temporary file beside the
// target that then replaces it in one step. {-99975, the Win32 error} when
// the copy fails (a stub missing, a folder that may not be written); the
// temporary file is then removed and the target is as it was.
CErrorState CopyStub(const std::string& target);

} // namespace Qvt
