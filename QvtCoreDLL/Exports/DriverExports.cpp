// The exports of the driver interface object: its creation with the driver
// mutex, and its destruction.
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt::Core {

CErrorState* QvtCreateDriverAPI(CErrorState* error, IQvtDriverAPI** driver, HANDLE* mutex)
{
    Qvt::CreateDriverInterface(error, driver, mutex);
    return error;
}

void QvtDestroyDriverAPI(IQvtDriverAPI* driver, HANDLE mutex)
{
    Qvt::DestroyDriverInterface(driver, mutex);
}

} // namespace Qvt::Core
