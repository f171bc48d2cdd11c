// Making and ending the process's ASPI access: the interface for this
// Windows family (the driver's own ASPI layer on NT, the system's manager
// library on 9x) and the named mutex that serialises requests across
// processes.
#pragma once

#include <string>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/Aspi/IWnAspi32.h"

namespace Qvt {

inline constexpr char kWnAspi32LibraryName[] = "wnaspi32.dll";

// Fills `aspi` and `mutex` on success, leaves both null on failure: -99924
// from the mutex, -99930 when the driver's port does not open (NT), -99928
// when the manager library does not load (9x), -99998 out of memory.
CErrorState QvtCreateWnAspi32(IWnAspi32** aspi, Win32::HANDLE* mutex);

// Closes the mutex, then destroys the interface (which must be given).
void QvtDestroyWnAspi32(IWnAspi32* aspi, Win32::HANDLE mutex);

// Where the 9x manager library is looked for: the program's own folder,
// then the installation folder. The first path that names a file, else the
// installation folder's.
std::string WnAspi32LibraryPath();

} // namespace Qvt
