/*
 * Builds a process's ASPI access: first a named mutex, then the interface for this Windows family,
 * and tears the pair down again. On NT the interface is WnAspi32WinNT. On 9x it is WnAspi32Win98,
 * loaded from the path WnAspi32LibraryPath picks, which prefers a copy beside the running program
 * over the installation folder's. QvtCreateWnAspi32 hands out both or neither, and the caller
 * later passes the same pair to QvtDestroyWnAspi32.
 */
#include "QvtCoreDLL/Aspi/WnAspi32Access.h"

#include <memory>
#include <new>

#include "Base/QvtAssert.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/ModuleApi.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Aspi/WnAspi32Win98.h"
#include "QvtCoreDLL/Aspi/WnAspi32WinNT.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "Shared/Common/WindowsVersion.h"

namespace Qvt {
namespace {

std::string ProgramFolderFile(const char* fileName)
{
    char program[1024];
    const Win32::DWORD length = Win32::GetModuleFileNameA(nullptr, program, sizeof program);
    // A return of 0 is a failure, and a return equal to the buffer size means the path was cut
    // short, so neither yields a folder.
    if (length == 0 || length >= sizeof program)
        return {};
    std::string path(program, length);
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos)
        return {};
    path.erase(slash + 1);
    return path + fileName;
}

// The interface for this Windows family, or its construction error.
CErrorState MakeInterface(std::unique_ptr<IWnAspi32>& made)
{
    if (IsWindowsNT()) {
        auto nt = std::make_unique<WnAspi32WinNT>();
        if (nt->IsError())
            return CErrorState(eQvtError_DriverOpen, nt->SystemError());
        made = std::move(nt);
        return {};
    }
    auto win98 = std::make_unique<WnAspi32Win98>(WnAspi32LibraryPath().c_str());
    if (win98->IsError())
        return CErrorState(eQvtError_AspiLoad, win98->SystemError());
    made = std::move(win98);
    return {};
}

} // namespace

std::string WnAspi32LibraryPath()
{
    const std::string own = ProgramFolderFile(kWnAspi32LibraryName);
    if (!own.empty() && Win32::GetFileAttributesA(own.c_str()) != Win32::INVALID_FILE_ATTRIBUTES)
        return own;
    std::string installed;
    IgnoreError(InstallFolderFilePath(kWnAspi32LibraryName, kQvtProductKey, kQvtRootValue, Win32::HKEY_LOCAL_MACHINE,
                                      installed),
                "a failure leaves the path empty, which the loader reports as not found");
    return installed;
}

CErrorState QvtCreateWnAspi32(IWnAspi32** aspi, Win32::HANDLE* mutex)
{
    QVT_ASSERT(aspi && mutex);
    *aspi = nullptr;
    *mutex = nullptr;
    CErrorState error;
    Win32::HANDLE madeMutex = nullptr;
    QvtCreateNamedMutex(&error, CQvtObjectName(kQvtAspiMutexName).Text(), &madeMutex);
    if (error.IsError())
        return error;
    std::unique_ptr<IWnAspi32> made;
    try {
        error = MakeInterface(made);
    } catch (const std::bad_alloc&) {
        error = CErrorState(eQvtError_OutOfMemory);
    }
    // The mutex was made before the interface, so a failed interface closes it here to keep the
    // both-or-neither rule.
    if (error.IsError()) {
        QvtCloseSyncHandle(madeMutex);
        return error;
    }
    *aspi = made.release();
    *mutex = madeMutex;
    return error;
}

void QvtDestroyWnAspi32(IWnAspi32* wnAspi32, Win32::HANDLE mutex)
{
    QVT_ASSERT(NULL != wnAspi32);
    QvtCloseSyncHandle(mutex);
    delete wnAspi32;
}

} // namespace Qvt
