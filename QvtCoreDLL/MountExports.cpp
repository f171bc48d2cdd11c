// The mount road's exports: mounting an image on a unit, unmounting and
// ejecting one unit or every unit, and the driver's version check. The work
// is the mount road.s; here the host's public-key holder becomes the image
// users' view of the library, and no exception leaves the library.
#include "QvtCoreDLL/MountRoad.h"
#include "QvtCoreDLL/ExportGuard.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "Shared/Image/HalvornKeyLibrary.h"

namespace Qvt::Core {

CErrorState* QvtMountImage(CErrorState* error, IQvtDriverAPI* driver, HANDLE driverMutex, QvtUnitAddress* unit,
                           const char* imagePath, CDynHalvornHelper* publicKeyHelper, CQvtUser* user)
{
    return AnswerPair(error, [&] {
        if (publicKeyHelper == nullptr)
            return MountImage(driver, driverMutex, unit, imagePath, nullptr, user);
        CHalvornKeyLibrary publicKeys(*publicKeyHelper);
        return MountImage(driver, driverMutex, unit, imagePath, &publicKeys, user);
    });
}

CErrorState* QvtCheckDriverVersion(CErrorState* error, IQvtDriverAPI* driver, HANDLE driverMutex, uint32_t* version)
{
    return AnswerPair(error, [&] { return CheckDriverVersion(driver, driverMutex, version); });
}

CErrorState* QvtUnmountDevices(CErrorState* error, IQvtDriverAPI* driver, HANDLE driverMutex, QvtUnitAddress* unit)
{
    return AnswerPair(error, [&] { return UnmountDevices(driver, driverMutex, unit); });
}

CErrorState* QvtEjectDevices(CErrorState* error, IQvtDriverAPI* driver, HANDLE driverMutex, QvtUnitAddress* unit)
{
    return AnswerPair(error, [&] { return EjectDevices(driver, driverMutex, unit); });
}

} // namespace Qvt::Core
