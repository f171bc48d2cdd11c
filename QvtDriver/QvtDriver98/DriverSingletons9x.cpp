/*
 * Fills in the file-system hook context's create-once slot and the Windows 9x holder. CreateAll
 * makes the portable driver objects first and the context last, and destroys everything again on
 * any failure. DestroyAll keeps the same order, so the context goes last.
 */
#include "QvtDriver/QvtDriver98/DriverSingletons9x.h"

#include "QvtDriver/QvtDriver98/DriverParts98.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext.h"

namespace Qvt {
namespace {

CQvtDriverSingletons* NewHolder()
{
    return new CQvtDriverSingletons9x;
}

} // namespace

CErrorState CQvtFileSystemHookContext::CreateInstance()
{
    // Checked first, so a build that names no maker fails with FeatureUnavailable instead of
    // calling through a null pointer.
    if (Driver98PartsInForce().newFileSystemHookContext == nullptr)
        return CErrorState(eQvtError_FeatureUnavailable);
    return CreateSingleton<true>(sInstance, Driver98PartsInForce().newFileSystemHookContext);
}

void CQvtFileSystemHookContext::DestroyInstance()
{
    DestroySingleton<true>(sInstance);
}

CErrorState CQvtDriverSingletons9x::CreateInstance()
{
    return CreateSingleton<false>(sInstance, &NewHolder);
}

CErrorState CQvtDriverSingletons9x::CreateAll()
{
    CErrorState error = CQvtDriverSingletons::CreateAll();
    if (error.IsntError())
        error = CQvtFileSystemHookContext::CreateInstance();
    if (error.IsError())
        DestroyAll();
    return error;
}

void CQvtDriverSingletons9x::DestroyAll()
{
    CQvtDriverSingletons::DestroyAll();
    CQvtFileSystemHookContext::DestroyInstance();
}

} // namespace Qvt
