/*
 * Loads a PKCS#11 module once per host path and shares it among sessions. Acquire converts the
 * Windows-style path and reuses a live module through a registry of weak pointers. Otherwise it
 * opens the library, fetches its function list and initialises it. The destructor runs when the
 * last owner lets go: it finalises only a module it initialised, unloads the library and removes
 * the registry entry.
 */
#include "External/Halvorn/Pkcs11Module.h"

#include <map>

#include "External/Halvorn/HalvornAnswers.h"
#include "Platform/Posix/Files.h"
#include "Platform/Posix/SharedLibrary.h"
#include "Platform/Text/WindowsPath.h"

namespace Halvorn {
namespace {

// The modules in use, by Linux path. Guarded by the library's lock.
std::map<std::string, std::weak_ptr<CPkcs11Module>>& ModulesInUse()
{
    static std::map<std::string, std::weak_ptr<CPkcs11Module>> modules;
    return modules;
}

} // namespace

int32_t CPkcs11Module::Acquire(const char* modulePath, std::shared_ptr<CPkcs11Module>& module)
{
    std::string hostPath;
    Qvt::Posix::SFileStatus status;
    if (modulePath == nullptr || *modulePath == '\0' ||
        Qvt::Text::HostPathFromWindows(modulePath, hostPath).IsError() ||
        !Qvt::Posix::FileStatusOf(hostPath, status) || status.kind != Qvt::Posix::EFileKind::Regular)
        return kNoModule;

    // operator[] inserts an empty entry for an unseen path. If the load below fails, the
    // destructor removes that entry again, since mHostPath is already set.
    if (std::shared_ptr<CPkcs11Module> inUse = ModulesInUse()[hostPath].lock()) {
        module = std::move(inUse);
        return kHalvornOk;
    }
    std::shared_ptr<CPkcs11Module> loaded(new CPkcs11Module);
    loaded->mHostPath = hostPath;
    loaded->mLibrary = Qvt::Posix::OpenLibrary(hostPath);
    if (loaded->mLibrary == nullptr)
        return kNotModule;
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(
        Qvt::Posix::LibrarySymbol(loaded->mLibrary, "C_GetFunctionList"));
    if (getFunctionList == nullptr || getFunctionList(&loaded->mFunctions) != CKR_OK ||
        loaded->mFunctions == nullptr)
        return kNotModule;
    const CK_RV rv = loaded->mFunctions->C_Initialize(nullptr);
    // A module already initialised elsewhere in the process is accepted, but its finalisation is
    // left to that owner.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return kNotModule;
    loaded->mInitialized = rv == CKR_OK;
    ModulesInUse()[hostPath] = loaded;
    module = std::move(loaded);
    return kHalvornOk;
}

CPkcs11Module::~CPkcs11Module()
{
    if (mInitialized)
        mFunctions->C_Finalize(nullptr);
    Qvt::Posix::CloseLibrary(mLibrary);
    if (!mHostPath.empty())
        ModulesInUse().erase(mHostPath);
}

} // namespace Halvorn
