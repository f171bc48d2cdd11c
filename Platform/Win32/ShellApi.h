// The shell's "open": ShellExecuteA hands a web address or a file to the
// desktop's opener (xdg-open), which shows it in the user's browser or the
// program that handles the file. ShellExecuteExA knows "properties" too,
// which shows a drive's property sheet through the handler the user
// interface installs. Tests install a recorder instead, so that nothing is
// started. SHChangeNotify tells the shell that something on a
// drive changed; there is no shell here to refresh, so the notices only go
// to a recorder that tests install.
#pragma once

#include <functional>
#include <string>

#include "Base/Win32Types.h"
#include "Platform/Messages/MessageTypes.h"

namespace Qvt::Win32 {

// Show commands; the opener decides how its window appears.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;

// Failure answers (at most 32); any larger answer is success.
inline constexpr uintptr_t SE_ERR_FNF = 2;
inline constexpr uintptr_t SE_ERR_NOASSOC = 31;

// Opens `file` with verb "open" (null means the same): an address with a
// scheme ("https://...", "mailto:...") goes to the opener as it is; any
// other text is a Windows path (code page 936), converted to its Linux path
// first. The opener runs in the background; the call does not wait for it.
// Answers a value above 32 once the opener started; SE_ERR_NOASSOC for
// another verb, an empty file or an opener that cannot be started,
// SE_ERR_FNF for a path with no Linux form. Parameters, folder and show
// command are not used.
HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);

// One call as the recorder sees it; absent texts are empty.
struct SShellExecuteCall {
    std::string verb;
    std::string file;
    std::string parameters;
    int show;
};

// While a recorder is installed, ShellExecuteA hands it each call, starts
// nothing and answers success. An empty function removes it. Returns the
// recorder it replaces.
using ShellExecuteRecorder = std::function<void(const SShellExecuteCall&)>;
ShellExecuteRecorder SetShellExecuteRecorder(ShellExecuteRecorder recorder);

// ShellExecuteExA's mask: invoke the item's ID list (what "properties" needs).
inline constexpr ULONG SEE_MASK_INVOKEIDLIST = 0x0000000C;

struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp; // out: ShellExecuteA's answer
};

// "open" (or no verb) as ShellExecuteA; "properties" hands `lpFile` and the
// owner window to the properties handler. TRUE when the item was opened;
// else FALSE with hInstApp SE_ERR_NOASSOC (another verb, no handler, or the
// handler refused) or ShellExecuteA's failure. A recorder installed gets
// "properties" calls as ShellExecuteA's, and nothing opens.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

// Shows the property sheet of `file` (a drive root "X:\") owned by
// `window`; false when it cannot. An empty function removes it. Returns the
// handler it replaces.
using ShellPropertiesHandler = std::function<bool(HWND window, const std::string& file)>;
ShellPropertiesHandler SetShellPropertiesHandler(ShellPropertiesHandler handler);

// Events and item kinds of SHChangeNotify.
inline constexpr LONG SHCNE_CREATE = 0x00000002;
inline constexpr LONG SHCNE_DELETE = 0x00000004;
inline constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
inline constexpr UINT SHCNF_PATHA = 0x0001;

// One notice as the recorder sees it; with SHCNF_PATHA the items are texts
// (empty when absent), otherwise they stay empty.
struct SShellChangeNotice {
    LONG eventId;
    UINT flags;
    std::string item1;
    std::string item2;
};

// Hands the notice to the recorder, when one is installed; nothing else.
void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);

// Installs the recorder of SHChangeNotify; an empty function removes it.
// Returns the recorder it replaces.
using ShellChangeRecorder = std::function<void(const SShellChangeNotice&)>;
ShellChangeRecorder SetShellChangeRecorder(ShellChangeRecorder recorder);

} // namespace Qvt::Win32
