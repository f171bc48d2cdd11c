// The Windows system folder and the system libraries a program of ours
// loads from it by path, built in here. "kernel32.dll": its only entry
// point is "OpenVxDHandle", which a Windows 9x system (configured,
// VersionApi.h) has and an NT system lacks: it turns a Win32 event into the
// handle a VxD can signal, made by the Windows 9x driver host
// (DriverDevice.h); tests may give it their own answer. "storprop.dll":
// its only entry point is "DvdLauncher" (window, drive letter), the system's
// sheet of an optical drive, which the user interface's layer shows
// (SetDvdLauncherHandler; nothing happens without one).
#pragma once

#include <functional>
#include <string>

#include "Base/Win32Types.h"
#include "Platform/Messages/MessageTypes.h"

namespace Qvt::Win32 {

// The Windows form of the state root's "windows/system" folder (made when
// missing). Answers its length and writes it with its NUL; a buffer too
// small gets nothing and the answer is the size it needs, NUL included. A
// root with no Windows form: 0 with the conversion's reason.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

// The built-in library for a host path LoadLibraryA would open (null when
// the path is no built-in library), and its entry points by name.
HMODULE BuiltInLibrary(const std::string& hostPath);
bool IsBuiltInLibrary(HMODULE module);
void* BuiltInEntryPoint(HMODULE module, LPCSTR procName);

// OpenVxDHandle's form, and its answer in this process until the next call
// (empty: the Windows 9x host's answer again).
using OpenVxDHandleProc = DWORD (*)(HANDLE event);
void SetOpenVxDHandleForTesting(std::function<DWORD(HANDLE event)> answer);

// DvdLauncher's form, and what it does in this process (empty: nothing).
using DvdLauncherProc = void (*)(HWND window, char driveLetter);
void SetDvdLauncherHandler(std::function<void(HWND window, char driveLetter)> handler);

} // namespace Qvt::Win32
