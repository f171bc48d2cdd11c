// The mount road's exports: mounting an image on a unit, unmounting and
// ejecting one unit or every unit, and the driver's version check. The work
// is the mount road's, asking through the forms on the real machine; here
// the host's public-key holder becomes the image users' view of the
// library, and no exception leaves the library.
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/Mount/MountDialogs.h"
#include "QvtCoreDLL/Mount/MountRoad.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "Shared/Image/HalvornKeyLibrary.h"

namespace Qvt::Core {
namespace {

// The road as the exports take it.
template <typename Walk>
CErrorState OnTheRoad(IQvtDriverAPI* driver, HANDLE driverMutex, Walk walk)
{
    CDialogMountQuestions questions;
    CSystemMountHost host;
    CMountRoad road(driver, driverMutex, questions, host);
    return walk(road);
}

} // namespace

CErrorState* QvtMountImage(CErrorState* error, IQvtDriverAPI* driver, HANDLE driverMutex, QvtUnitAddress* unit,
                           const char* imagePath, CDynHalvornHelper* publicKeyHelper, CQvtUser* user)
{
    return AnswerPair(error, [&] {
        return OnTheRoad(driver, driverMutex, [&](CMountRoad& road) {
            if (publicKeyHelper == nullptr)
                return road.Mount(unit, imagePath, nullptr, user);
            CHalvornKeyLibrary publicKeys(*publicKeyHelper);
            return road.Mount(unit, imagePath, &publicKeys, user);
        });
    });
}

CErrorState* QvtCheckDriverVersion(CErrorState* error, IQvtDriverAPI* driver, HANDLE driverMutex, uint32_t* version)
{
    return AnswerPair(error, [&] { return CheckDriverVersion(driver, driverMutex, version); });
}

CErrorState* QvtUnmountDevices(CErrorState* error, IQvtDriverAPI* driver, HANDLE driverMutex, QvtUnitAddress* unit)
{
    return AnswerPair(error, [&] {
        return OnTheRoad(driver, driverMutex, [&](CMountRoad& road) { return road.Unmount(unit); });
    });
}

CErrorState* QvtEjectDevices(CErrorState* error, IQvtDriverAPI* driver, HANDLE driverMutex, QvtUnitAddress* unit)
{
    return AnswerPair(error, [&] {
        return OnTheRoad(driver, driverMutex, [&](CMountRoad& road) { return road.Eject(unit); });
    });
}

} // namespace Qvt::Core
