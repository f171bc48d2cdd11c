/*
 * Test doubles for the console's core. A scripted driver fills the driver's device records from
 * its `units` vector, writing each field little-endian at the record's offsets. A test core
 * returns the error a test scripts for each creation, or else logs the call and makes the object
 * through the real core. A machine core builds on it and answers ASPI queries from `aspiDevices`.
 */
#include "QvtMainUI/tests/ConsoleTestCore.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "Base/LittleEndian.h"
#include "Platform/Text/Cp936.h"

namespace Qvt::test {

// A failed conversion is recorded as a test failure, but the function still returns whatever bytes
// the conversion left.
std::string Cp936(const std::string& utf8)
{
    std::string bytes;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, bytes).IsntError());
    return bytes;
}

SUnit DiskUnit(uint8_t target, char letter, const std::string& image)
{
    return {target, kQvtUnitKindDisk, letter, image};
}

SUnit CdUnit(uint8_t target, char letter, const std::string& image)
{
    return {target, kQvtUnitKindCd, letter, image};
}

CErrorState CScriptedDriver::ListDevices(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t* count)
{
    *count = static_cast<uint32_t>(units.size());
    if (units.size() > capacity)
        return CErrorState(-99980);
    for (size_t i = 0; i < units.size(); ++i) {
        uint8_t* b = entries[i].bytes;
        StoreLE32(b + QvtDeviceListEntry::kAddress, Address(units[i]));
        StoreLE32(b + QvtDeviceListEntry::kUnitKind, units[i].kind);
        // A unit counts as having an image exactly when its UTF-8 path is non-empty.
        b[QvtDeviceListEntry::kImageAttached] = units[i].imagePath.empty() ? 0 : 1;
        b[QvtDeviceListEntry::kMediumInDrive] = units[i].mediumLoaded ? 1 : 0;
    }
    return {};
}

CErrorState CScriptedDriver::QueryDevice(QvtUnitAddress address, QvtDeviceInfo* info)
{
    const SUnit* unit = Find(address);
    // An unknown address and a unit scripted with `queryFails` both answer -99975 and leave `info`
    // untouched.
    if (unit == nullptr || unit->queryFails)
        return CErrorState(-99975);
    *info = {};
    uint8_t* b = info->bytes;
    StoreLE32(b + QvtDeviceInfo::kAddress, address);
    StoreLE32(b + QvtDeviceInfo::kUnitKind, unit->kind);
    b[QvtDeviceInfo::kImageAttached] = unit->imagePath.empty() ? 0 : 1;
    b[QvtDeviceInfo::kMediumInDrive] = unit->mediumLoaded ? 1 : 0;
    b[QvtDeviceInfo::kDriveLetter] = static_cast<uint8_t>(unit->letter);
    const std::string path = Cp936(unit->imagePath);
    std::copy(path.begin(), path.end(), b + QvtDeviceInfo::kImagePath);
    return {};
}

CErrorState CScriptedDriver::SetDeviceCount(uint32_t hardDisks, uint32_t cdroms)
{
    log.push_back("SetDeviceCount " + std::to_string(hardDisks) + " " + std::to_string(cdroms));
    return countAnswer;
}

CErrorState CScriptedDriver::DeleteSurplusUnits()
{
    log.push_back("DeleteSurplusUnits");
    return surplusAnswer;
}

CErrorState CScriptedDriver::LoadMedium(QvtUnitAddress address)
{
    char text[32];
    // `%#x` gives the hex form with a 0x prefix, so target 1 at path 0 logs as "LoadMedium
    // 0x10000" in the header's example.
    std::snprintf(text, sizeof text, "LoadMedium %#x", address);
    log.push_back(text);
    return loadAnswer;
}

SUnit* CScriptedDriver::Find(QvtUnitAddress address)
{
    for (SUnit& unit : units)
        if (Address(unit) == address)
            return &unit;
    return nullptr;
}

CErrorState CTestConsoleCore::QvtCreateHalvornCallback(CDynHalvornCallback** callback)
{
    // A scripted error returns before the log entry, so the log names only the objects that were
    // actually made.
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
    // The mutex is a real named mutex of the core. It is kept in `driverMutex` so a test can
    // compare it with the handle the console holds.
    const CErrorState made = QvtCreateNamedMutex("console test driver mutex", mutex);
    driverMutex = *mutex;
    return made;
}

void CTestConsoleCore::QvtDestroyDriverAPI(IQvtDriverAPI* driver, HANDLE mutex)
{
    // The destroy call must get back the same interface the create call handed out, or the test
    // fails.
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
    // Shared memory is not logged, unlike the other creations; only its failure can be scripted.
    if (sharedMemoryError.IsError())
        return sharedMemoryError;
    return CConsoleCore::QvtOpenSharedMemory(sharedMemory, mutex);
}

void CTestConsoleCore::QvtShowErrorBox(int32_t errorCode, uint32_t systemError)
{
    // The call is logged and then still passed to the real core, so the box itself is shown.
    log.push_back("QvtShowErrorBox " + std::to_string(errorCode));
    CConsoleCore::QvtShowErrorBox(errorCode, systemError);
}

CErrorState CMachineCore::QvtAspiGetAdapterCount(IWnAspi32*, uint8_t* count)
{
    *count = adapterCount;
    return adapterCountError;
}

CErrorState CMachineCore::QvtAspiGetDeviceType(IWnAspi32*, QvtUnitAddress device, uint8_t* type)
{
    const SAspiDevice* found = Find(device);
    if (found == nullptr)
        return CErrorState(-99921);
    *type = found->type;
    return {};
}

CErrorState CMachineCore::QvtAspiGetDriveLetter(IWnAspi32*, QvtUnitAddress* device)
{
    const SAspiDevice* found = Find(*device);
    if (found == nullptr)
        return CErrorState(-99921);
    *device = (*device & ~0xFFu) | static_cast<uint8_t>(found->letter);
    return {};
}

CErrorState CMachineCore::QvtAspiIsMediaPresent(IWnAspi32*, QvtUnitAddress, uint8_t* present)
{
    *present = 1;
    return {};
}

const SAspiDevice* CMachineCore::Find(QvtUnitAddress device) const
{
    // A device is matched on adapter and target only. The first entry with both equal wins, so a
    // duplicate entry is never reached.
    for (const SAspiDevice& d : aspiDevices)
        if (d.adapter == UnitPathId(device) && d.target == UnitTargetId(device))
            return &d;
    return nullptr;
}

} // namespace Qvt::test
