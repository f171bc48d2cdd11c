// The core the console's tests run on: the real core library, with the
// driver and ASPI interfaces stood in by objects of the test (no driver host
// needed) and the start-up failures a test scripts. It logs the calls that
// make and release the console's objects, in order.
#pragma once

#include <string>
#include <vector>

#include "QvtCoreDLL/Aspi/IWnAspi32.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtMainUI/ConsoleCore.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt::test {

// The code page 936 bytes of a UTF-8 text, as the core and the driver keep
// texts.
std::string Cp936(const std::string& utf8);

// A driver interface whose every command answers -99963.
class CNullDriverAPI : public IQvtDriverAPI {
public:
    CErrorState GetVersion(uint32_t*) override { return kNotHere; }
    CErrorState Reserved() override { return kNotHere; }
    CErrorState SetDeviceCount(uint32_t, uint32_t) override { return kNotHere; }
    CErrorState DeleteSurplusUnits() override { return kNotHere; }
    CErrorState Mount(QvtUnitAddress, const void*, uint32_t, const void*, uint32_t) override { return kNotHere; }
    CErrorState Unmount(QvtUnitAddress, uint8_t) override { return kNotHere; }
    CErrorState Eject(QvtUnitAddress, uint8_t) override { return kNotHere; }
    CErrorState LoadMedium(QvtUnitAddress) override { return kNotHere; }
    CErrorState UnmountAll() override { return kNotHere; }
    CErrorState QueryDevice(QvtUnitAddress, QvtDeviceInfo*) override { return kNotHere; }
    CErrorState ListDevices(QvtDeviceListEntry*, uint32_t, uint32_t*) override { return kNotHere; }
    CErrorState ReadCdSectors(QvtUnitAddress, uint8_t, void*, uint32_t, uint32_t, uint32_t) override
    {
        return kNotHere;
    }
    CErrorState SetNotifyEvent(Win32::HANDLE) override { return kNotHere; }
    CErrorState GetNotice(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return kNotHere; }
    CErrorState PlayFinished(QvtUnitAddress, uint32_t) override { return kNotHere; }
    CErrorState SendAspiCommand(void*) override { return kNotHere; }

protected:
    static constexpr CErrorState kNotHere{-99963};
};

// One unit of the scripted driver.
struct SUnit {
    uint8_t target;
    uint32_t kind;
    char letter;
    std::string imagePath; // UTF-8; the driver answers its code page 936 bytes
    bool queryFails = false;
    bool mediumLoaded = true;
};

SUnit DiskUnit(uint8_t target, char letter, const std::string& image = "");
SUnit CdUnit(uint8_t target, char letter, const std::string& image = "");

// A driver that lists and answers for its units; the test changes them.
// The count commands and the load answer what the test sets and are noted
// in the log ("SetDeviceCount 1 2", "DeleteSurplusUnits", "LoadMedium
// 0x10000").
class CScriptedDriver final : public CNullDriverAPI {
public:
    std::vector<SUnit> units;
    CErrorState countAnswer;
    CErrorState surplusAnswer;
    CErrorState loadAnswer;
    std::vector<std::string> log;

    CErrorState ListDevices(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t* count) override;
    CErrorState QueryDevice(QvtUnitAddress address, QvtDeviceInfo* info) override;
    CErrorState SetDeviceCount(uint32_t hardDisks, uint32_t cdroms) override;
    CErrorState DeleteSurplusUnits() override;
    CErrorState LoadMedium(QvtUnitAddress address) override;
    // The unit at `address`; null for none.
    SUnit* Find(QvtUnitAddress address);
    static QvtUnitAddress Address(const SUnit& unit) { return MakeUnitAddress(0, unit.target, 0); }
};

// An ASPI manager without host adapters.
class CNullWnAspi32 final : public IWnAspi32 {
public:
    uint32_t GetASPI32SupportInfo() override { return 0x0100; }
    uint32_t SendASPI32Command(void*) override { return 0; }
};

class CTestConsoleCore : public CConsoleCore {
public:
    // What each creation answers; {0, 0} makes the object.
    CErrorState callbackError;
    CErrorState driverError;
    CErrorState versionError;
    CErrorState aspiError;
    CErrorState databaseError;
    CErrorState sharedMemoryError;

    // "QvtCreateDriverAPI", "QvtDestroyWnAspi32", "QvtShowErrorBox -99929", ...
    std::vector<std::string> log;

    // The driver interface handed out: one that answers -99963 unless the
    // test sets its own. The mutexes made with the two interfaces.
    IQvtDriverAPI* driverInterface = &mNullDriver;
    HANDLE driverMutex = nullptr;
    HANDLE aspiMutex = nullptr;

    CErrorState QvtCreateHalvornCallback(CDynHalvornCallback** callback) override;
    CErrorState QvtFreeHalvornCallback(CDynHalvornCallback* callback) override;
    CErrorState QvtCreateDriverAPI(IQvtDriverAPI** driver, HANDLE* mutex) override;
    void QvtDestroyDriverAPI(IQvtDriverAPI* driver, HANDLE mutex) override;
    CErrorState QvtCheckDriverVersion(IQvtDriverAPI* driver, HANDLE driverMutex, uint32_t* version) override;
    CErrorState QvtCreateWnAspi32(IWnAspi32** aspi, HANDLE* mutex) override;
    void QvtDestroyWnAspi32(IWnAspi32* aspi, HANDLE mutex) override;
    CErrorState QvtOpenImageDatabase(CQvtImageDatabase** database, HANDLE* mutex) override;
    void QvtCloseImageDatabase(CQvtImageDatabase* database, HANDLE mutex) override;
    CErrorState QvtOpenSharedMemory(SharedMemory** sharedMemory, HANDLE* mutex) override;
    void QvtShowErrorBox(int32_t errorCode, uint32_t systemError) override;
    // The version check never goes online from a test: the calls are noted.
    std::vector<bool> versionChecks; // each call's manual flag
    void QvtCheckForNewVersion(bool manual) override { versionChecks.push_back(manual); }

private:
    CNullDriverAPI mNullDriver;
    CNullWnAspi32 mAspi;
};

// A device of the ASPI scan.
struct SAspiDevice {
    uint8_t adapter;
    uint8_t target;
    uint8_t type;
    char letter;
};

// The console's core on a scripted machine: the driver's units, and the
// ASPI manager's adapters and devices (every one with a medium).
class CMachineCore : public CTestConsoleCore {
public:
    CMachineCore() { driverInterface = &driver; }

    CScriptedDriver driver;
    uint8_t adapterCount = 0;
    CErrorState adapterCountError;
    std::vector<SAspiDevice> aspiDevices;

    CErrorState QvtAspiGetAdapterCount(IWnAspi32* aspi, uint8_t* count) override;
    CErrorState QvtAspiGetDeviceType(IWnAspi32* aspi, QvtUnitAddress device, uint8_t* type) override;
    CErrorState QvtAspiGetDriveLetter(IWnAspi32* aspi, QvtUnitAddress* device) override;
    CErrorState QvtAspiIsMediaPresent(IWnAspi32* aspi, QvtUnitAddress device, uint8_t* present) override;

private:
    const SAspiDevice* Find(QvtUnitAddress device) const;
};

} // namespace Qvt::test
