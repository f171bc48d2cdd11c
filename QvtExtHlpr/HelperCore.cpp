/*
 * Implements the helper's core calls. Image type, wipe and repair pass straight to the core
 * library, while mount, unmount, eject and insert first obtain the driver interface and its named
 * mutex through Driver, which makes them once and reuses them. Each archive call first runs
 * ArchiveLibrary, which loads libQvtFs.so from the installation folder, resolves its exports and
 * hands over the application once. Each archive export fills a caller-given error state and
 * returns a pointer to it, which the wrappers dereference and return.
 */
#include "QvtExtHlpr/HelperCore.h"

#include <memory>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/ModuleApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/Ui/HalvornCallback.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

using Win32::FARPROC;

// The archive builder's exports by their symbols.
using CreateFunction = CErrorState* (*)(CErrorState*, CFSImage**, const char*);
using AddFunction = CErrorState* (*)(CErrorState*, CFSImage*, const char*, const char*, uint32_t, uint32_t);
using BuildFunction = CErrorState* (*)(CErrorState*, CFSImage*, const char*, uint8_t, uint32_t);
using FreeFunction = CErrorState* (*)(CErrorState*, CFSImage*);
using OverrideFunction = void (*)(QApplication*);

} // namespace

// Filled only when every export has been found; otherwise the table is discarded.
struct CHelperCore::SArchiveExports {
    Win32::HMODULE library = nullptr;
    CreateFunction create = nullptr;
    AddFunction add = nullptr;
    BuildFunction build = nullptr;
    FreeFunction release = nullptr;
};

CHelperCore::CHelperCore(QApplication* application) : mApplication(application) {}

// The driver interface is destroyed with its mutex only if Driver made it.
CHelperCore::~CHelperCore()
{
    if (mDriver)
        Core::QvtDestroyDriverAPI(mDriver, mDriverMutex);
    delete mArchive; // the library stays loaded to the end
}

// Once mDriver is set, later calls succeed without calling the core again.
CErrorState CHelperCore::Driver()
{
    if (mDriver)
        return {};
    return Core::QvtCreateDriverAPI(&mDriver, &mDriverMutex);
}

CErrorState CHelperCore::GetImageType(const char* path, uint32_t& type)
{
    return Core::QvtGetImageType(path, &type);
}

CErrorState CHelperCore::MountImage(QvtUnitAddress unit, const char* path)
{
    if (const CErrorState driver = Driver(); driver.IsError())
        return driver;
    // Public-key users are unlocked through the library in the installation
    // folder, with the core's callback.
    CDynHalvornCallback* callback = nullptr;
    // A callback that cannot be made is left null, and the mount still proceeds.
    if (Core::QvtCreateHalvornCallback(&callback).IsError())
        callback = nullptr;
    CDynHalvornHelper publicKeys;
    std::string library;
    // If the library's path is not found, no path is set and the mount still proceeds.
    if (InstallFolderFilePath("Halvorn.dll", kQvtProductKey, kQvtRootValue, Win32::HKEY_LOCAL_MACHINE, library)
            .IsntError())
        publicKeys.SetLibraryPath(std::move(library));
    publicKeys.SetCallback(callback);
    const CErrorState result = Core::QvtMountImage(mDriver, mDriverMutex, &unit, path, &publicKeys, nullptr);
    // The callback is freed once the mount has returned, and a failure to free it is ignored.
    if (callback)
        static_cast<void>(Core::QvtFreeHalvornCallback(callback));
    return result;
}

CErrorState CHelperCore::UnmountImage(QvtUnitAddress unit)
{
    if (const CErrorState driver = Driver(); driver.IsError())
        return driver;
    return Core::QvtUnmountDevices(mDriver, mDriverMutex, &unit);
}

CErrorState CHelperCore::EjectTray(QvtUnitAddress unit)
{
    if (const CErrorState driver = Driver(); driver.IsError())
        return driver;
    return Core::QvtEjectDevices(mDriver, mDriverMutex, &unit);
}

CErrorState CHelperCore::InsertTray(QvtUnitAddress unit)
{
    if (const CErrorState driver = Driver(); driver.IsError())
        return driver;
    // This tray call uses the driver interface directly, so it takes the driver mutex itself. A
    // wait with no error but a nonzero system code becomes a WaitFailed error carrying that code.
    CErrorState result = Core::QvtWaitNamedMutex(mDriverMutex, kQvtMutexWaitMilliseconds);
    if (result.IsError() || result.SystemError() != 0)
        return result.IsError() ? result : CErrorState(eQvtError_WaitFailed, result.SystemError());
    result = mDriver->LoadMedium(unit);
    // The mutex is released whatever LoadMedium answered, and a failed release does not change the
    // result.
    static_cast<void>(Core::QvtReleaseNamedMutex(mDriverMutex));
    return result;
}

CErrorState CHelperCore::WipeImage(const char* path)
{
    return Core::QvtWipeImage(path);
}

CErrorState CHelperCore::RepairImage(const char* path)
{
    return Core::QvtRepairImage(path);
}

// Any failing step returns before mArchive is set, and the unique_ptr frees the table, so the next
// archive call tries again.
CErrorState CHelperCore::ArchiveLibrary()
{
    if (mArchive)
        return {};
    std::string path;
    if (const CErrorState found =
            InstallFolderFilePath("libQvtFs.so", kQvtProductKey, kQvtRootValue, Win32::HKEY_LOCAL_MACHINE, path);
        found.IsError())
        return found;
    auto exports = std::make_unique<SArchiveExports>();
    exports->library = Win32::LoadLibraryA(path.c_str());
    if (!exports->library)
        return {eQvtError_LibraryMissing, Win32::GetLastError()};
    const auto find = [&](const char* symbol) { return Win32::GetProcAddress(exports->library, symbol); };
    // The symbols are looked up by their exported names as they stand. If any one is missing, the
    // whole load fails with ERROR_PROC_NOT_FOUND.
    const auto override = reinterpret_cast<OverrideFunction>(find("OverrideFSDLLApplication"));
    exports->create = reinterpret_cast<CreateFunction>(find("_69BB45EABFB1EC0254C78EF8DF4C6EF0921E7DF7_"));
    exports->add = reinterpret_cast<AddFunction>(find("_46D37C174164FEC44F7DB73C33EAA17B232142D0_"));
    exports->build = reinterpret_cast<BuildFunction>(find("_47658C52C43F5588E716B7A549C6E5D839D8EB4F_"));
    exports->release = reinterpret_cast<FreeFunction>(find("_65319C2BDAC8C54B8AD02A8B5A313FC9640E750E_"));
    if (!override || !exports->create || !exports->add || !exports->build || !exports->release)
        return {eQvtError_LibraryMissing, Win32::ERROR_PROC_NOT_FOUND};
    // The application is handed over only after every export has resolved, and only once, because
    // later calls return early on mArchive.
    override(mApplication);
    mArchive = exports.release();
    return {};
}

CErrorState CHelperCore::CreateArchive(CFSImage** image, const char* passphrase)
{
    if (const CErrorState loaded = ArchiveLibrary(); loaded.IsError())
        return loaded;
    // The export writes into result and returns its address, and a copy is returned.
    CErrorState result;
    return *mArchive->create(&result, image, passphrase);
}

CErrorState CHelperCore::AddArchiveMember(CFSImage* image, const char* name, const char* sourcePath,
                                          uint32_t dosDateTime, uint32_t attributes)
{
    if (const CErrorState loaded = ArchiveLibrary(); loaded.IsError())
        return loaded;
    CErrorState result;
    return *mArchive->add(&result, image, name, sourcePath, dosDateTime, attributes);
}

CErrorState CHelperCore::BuildArchive(CFSImage* image, const char* targetPath, bool append)
{
    if (const CErrorState loaded = ArchiveLibrary(); loaded.IsError())
        return loaded;
    CErrorState result;
    // append is passed as 1 or 0, and the last argument is always 0.
    return *mArchive->build(&result, image, targetPath, append ? 1 : 0, 0);
}

CErrorState CHelperCore::FreeArchive(CFSImage* image)
{
    if (const CErrorState loaded = ArchiveLibrary(); loaded.IsError())
        return loaded;
    CErrorState result;
    return *mArchive->release(&result, image);
}

} // namespace Qvt
