// Where the system's own files lie: the installation folder that setup
// records in the registry (HKLM "Software\Brennix\Qvtarken", "QVTROOT"), or
// else the running program's own folder.
#pragma once

#include <string>

#include "Base/ErrorState.h"
#include "Platform/Win32/RegistryApi.h"

namespace Qvt {

inline constexpr char kQvtProductKey[] = "Software\\Brennix\\Qvtarken";
inline constexpr char kQvtRootValue[] = "QVTROOT";

// The string value `valueName` of key `keyPath` under `root` (code page
// 936), or empty when the key or value is missing, the value is not a string
// or cannot be read.
std::string ReadRegistryString(Win32::HKEY root, const char* keyPath, const char* valueName);

// The stored path (code page 936, Windows syntax) of `fileName` in the
// folder that the string value `valueName` of key `keyPath` under `root`
// names, a backslash put between them where the folder has none. Without
// the key, the value, or a non-empty string in it, the file in the running
// program's folder, or, given `besideModule` (an address of a library's
// code), in that library's folder: a library loaded into another program
// (the shell extension) finds the files installed beside it. Never a bare
// name for a search path to resolve. Fails only when neither folder can be
// told (the program's path has no Windows form): the text layer's pair,
// `path` empty.
CErrorState InstallFolderFilePath(const char* fileName, const char* keyPath, const char* valueName,
                                  Win32::HKEY root, std::string& path, const void* besideModule = nullptr);

} // namespace Qvt
