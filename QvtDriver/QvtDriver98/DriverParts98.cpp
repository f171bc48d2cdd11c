/*
 * Names the Windows 9x build's pieces and keeps the set in force: Driver98Parts fills a fresh
 * record with this build's factories and hook makers, and SetDriver98Parts stores the record and
 * hands its portable part on to SetDriverParts.
 */
#include "QvtDriver/QvtDriver98/DriverParts98.h"

#include "QvtDriver/QvtDriver98/ControlHook9x.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext9x.h"
#include "QvtDriver/QvtDriver98/PlatformFactory9x.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"

namespace Qvt {
namespace {

// Every piece reads null here until SetDriver98Parts runs.
SQvtDriver98Parts gParts98;

} // namespace

SQvtDriver98Parts Driver98Parts()
{
    SQvtDriver98Parts parts;
    parts.createImageFactory = &CreateDriverImageFactory;
    parts.destroyImageFactory = &DestroyDriverImageFactory;
    parts.newPlatformFactory = &NewPlatformFactory9x;
    parts.newFileSystemHookContext = &NewFileSystemHookContext9x;
    parts.installUnloadHook = &InstallUnloadHook9x;
    parts.removeUnloadHook = &RemoveUnloadHook9x;
    return parts;
}

const SQvtDriver98Parts& Driver98PartsInForce()
{
    return gParts98;
}

void SetDriver98Parts(const SQvtDriver98Parts& parts)
{
    gParts98 = parts;
    SetDriverParts(parts);
}

} // namespace Qvt
