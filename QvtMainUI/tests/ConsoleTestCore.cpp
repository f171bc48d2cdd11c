#include "QvtMainUI/tests/ConsoleTestCore.h"

#include <gtest/gtest.h>

namespace Qvt::test {

CErrorState CTestConsoleCore::QvtCreateHalvornCallback(CDynHalvornCallback** callback)
{
    if (callbackError.IsError())
        return callbackError;
    log.push_back("QvtCreateHalvornCallback");
    return CConsoleCore::QvtCreateHalvornCallback(callback);
}

CErrorState CTestConsoleCore::QvtFreeHalvornCallback(CDynHalvornCallback* callback)
{
    log.push_back("QvtFreeHalvornCallback");
    return CConsoleCore::QvtFreeHalvornCallback(callback);
}

// The stood-in interfaces come with real mutexes of the core, as the real
// ones do.
CErrorState CTestConsoleCore::QvtCreateDriverAPI(IQvtDriverAPI** driver, HANDLE* mutex)
{
    if (driverError.IsError())
        return driverError;
    log.push_back("QvtCreateDriverAPI");
    *driver = driverInterface;
    const CErrorState made = QvtCreateNamedMutex("console test driver mutex", mutex);
    driverMutex = *mutex;
    return made;
}

void CTestConsoleCore::QvtDestroyDriverAPI(IQvtDriverAPI* driver, HANDLE mutex)
{
    EXPECT_EQ(driver, driverInterface);
    log.push_back("QvtDestroyDriverAPI");
    QvtCloseSyncHandle(mutex);
}

CErrorState CTestConsoleCore::QvtCheckDriverVersion(IQvtDriverAPI* driver, HANDLE, uint32_t*)
{
    EXPECT_EQ(driver, driverInterface);
    log.push_back("QvtCheckDriverVersion");
    return versionError;
}

CErrorState CTestConsoleCore::QvtCreateWnAspi32(IWnAspi32** aspi, HANDLE* mutex)
{
    if (aspiError.IsError())
        return aspiError;
    log.push_back("QvtCreateWnAspi32");
    *aspi = &mAspi;
    const CErrorState made = QvtCreateNamedMutex("console test ASPI mutex", mutex);
    aspiMutex = *mutex;
    return made;
}

void CTestConsoleCore::QvtDestroyWnAspi32(IWnAspi32* aspi, HANDLE mutex)
{
    EXPECT_EQ(aspi, &mAspi);
    log.push_back("QvtDestroyWnAspi32");
    QvtCloseSyncHandle(mutex);
}

CErrorState CTestConsoleCore::QvtOpenImageDatabase(CQvtImageDatabase** database, HANDLE* mutex)
{
    if (databaseError.IsError())
        return databaseError;
    log.push_back("QvtOpenImageDatabase");
    return CConsoleCore::QvtOpenImageDatabase(database, mutex);
}

void CTestConsoleCore::QvtCloseImageDatabase(CQvtImageDatabase* database, HANDLE mutex)
{
    log.push_back("QvtCloseImageDatabase");
    CConsoleCore::QvtCloseImageDatabase(database, mutex);
}

CErrorState CTestConsoleCore::QvtOpenSharedMemory(SharedMemory** sharedMemory, HANDLE* mutex)
{
    if (sharedMemoryError.IsError())
        return sharedMemoryError;
    return CConsoleCore::QvtOpenSharedMemory(sharedMemory, mutex);
}

void CTestConsoleCore::QvtShowErrorBox(int32_t errorCode, uint32_t systemError)
{
    log.push_back("QvtShowErrorBox " + std::to_string(errorCode));
    CConsoleCore::QvtShowErrorBox(errorCode, systemError);
}

} // namespace Qvt::test
