// The console's way to the core library: one method per export the console
// calls, with the export's name and arguments and the error pair as its
// result (where the export fills one). CConsoleCore forwards each to
// libQvtCore.so; a test's core derives from it and overrides what it
// scripts. The console makes no core call but through this interface, so
// its handles and objects stay the core's (the console's own Win32 calls use
// another handle table).
#pragma once

#include "QvtCoreDLL/QvtCoreExportTypes.h"
#include "QvtCoreDLL/SharedBlock/SharedBlockCalls.h"

namespace Qvt {

// X(result, name, (parameters), (arguments)) for each export the console
// calls beside the shared block's (SharedBlockCalls.h).
#define QVT_CONSOLE_CORE_CALLS(X)                                                                                    \
    X(void, OverrideDLLApplication, (QApplication * hostApplication), (hostApplication))                          \
    X(CErrorState, QvtCreateNamedMutex, (const char* name, HANDLE* mutex), (name, mutex))                         \
    X(bool, QvtCloseSyncHandle, (HANDLE handle), (handle))                                                         \
    X(CErrorState, QvtCreateDriverAPI, (IQvtDriverAPI * *driver, HANDLE * mutex), (driver, mutex))                \
    X(void, QvtDestroyDriverAPI, (IQvtDriverAPI * driver, HANDLE mutex), (driver, mutex))                         \
    X(CErrorState, QvtCheckDriverVersion, (IQvtDriverAPI * driver, HANDLE driverMutex, uint32_t * version),       \
      (driver, driverMutex, version))                                                                              \
    X(CErrorState, QvtCreateWnAspi32, (IWnAspi32 * *aspi, HANDLE * mutex), (aspi, mutex))                         \
    X(void, QvtDestroyWnAspi32, (IWnAspi32 * aspi, HANDLE mutex), (aspi, mutex))                                  \
    X(CErrorState, QvtAspiGetAdapterCount, (IWnAspi32 * aspi, uint8_t * count), (aspi, count))                    \
    X(CErrorState, QvtAspiGetDeviceType, (IWnAspi32 * aspi, QvtUnitAddress device, uint8_t * deviceType),         \
      (aspi, device, deviceType))                                                                                  \
    X(CErrorState, QvtAspiGetDriveLetter, (IWnAspi32 * aspi, QvtUnitAddress * device), (aspi, device))            \
    X(CErrorState, QvtAspiIsMediaPresent, (IWnAspi32 * aspi, QvtUnitAddress device, uint8_t * present),           \
      (aspi, device, present))                                                                                     \
    X(CErrorState, QvtCdLoadEject, (IWnAspi32 * aspi, QvtUnitAddress device, uint8_t eject), (aspi, device, eject)) \
    X(CErrorState, QvtLoadDrive, (IWnAspi32 * aspi, QvtUnitAddress * device), (aspi, device))                     \
    X(CErrorState, QvtEjectDrive, (char driveLetter, bool force), (driveLetter, force))                            \
    X(CErrorState, QvtOpenImageDatabase, (CQvtImageDatabase * *database, HANDLE * mutex), (database, mutex))      \
    X(void, QvtCloseImageDatabase, (CQvtImageDatabase * database, HANDLE mutex), (database, mutex))               \
    X(CErrorState, QvtLoadImageDatabase, (CQvtImageDatabase * database), (database))                              \
    X(CErrorState, QvtSaveImageDatabase, (CQvtImageDatabase * database), (database))                              \
    X(CErrorState, QvtGetImageDatabaseCount, (CQvtImageDatabase * database, uint32_t * count), (database, count)) \
    X(CErrorState, QvtGetImageDatabaseItem,                                                                        \
      (CQvtImageDatabase * database, uint32_t index, char* buffer, uint32_t bufferSize),                          \
      (database, index, buffer, bufferSize))                                                                       \
    X(bool, QvtImageDatabaseContains, (CQvtImageDatabase * database, const char* path), (database, path))         \
    X(CErrorState, QvtAddImageDatabaseItem, (CQvtImageDatabase * database, const char* path), (database, path))   \
    X(CErrorState, QvtRemoveImageDatabaseItem, (CQvtImageDatabase * database, const char* path), (database, path)) \
    X(CErrorState, QvtGetImageType, (const char* imagePath, uint32_t* imageType), (imagePath, imageType))         \
    X(CErrorState, QvtLoadImageMountInfo, (const char* imagePath, CQvtDeviceMountInfo** mountInfo),               \
      (imagePath, mountInfo))                                                                                      \
    X(void, QvtFreeMountInfo, (CQvtDeviceMountInfo * mountInfo), (mountInfo))                                     \
    X(CErrorState, QvtMountImage,                                                                                  \
      (IQvtDriverAPI * driver, HANDLE driverMutex, QvtUnitAddress * unit, const char* imagePath,                  \
       CDynHalvornHelper* publicKeyHelper, CQvtUser* user),                                                        \
      (driver, driverMutex, unit, imagePath, publicKeyHelper, user))                                               \
    X(CErrorState, QvtUnmountDevices, (IQvtDriverAPI * driver, HANDLE driverMutex, QvtUnitAddress * unit),        \
      (driver, driverMutex, unit))                                                                                 \
    X(CErrorState, QvtEjectDevices, (IQvtDriverAPI * driver, HANDLE driverMutex, QvtUnitAddress * unit),          \
      (driver, driverMutex, unit))                                                                                 \
    X(void, QvtShowAbout, (), ())                                                                                  \
    X(void, QvtShowErrorBox, (int32_t errorCode, uint32_t systemError), (errorCode, systemError))                 \
    X(void, QvtFormatByteSize, (uint64_t byteCount, char* buffer, uint32_t bufferSize),                           \
      (byteCount, buffer, bufferSize))                                                                             \
    X(uint32_t, QvtGetCipherCount, (), ())                                                                         \
    X(bool, QvtGetCipherInfo, (uint32_t index, CipherInfo * info), (index, info))                                 \
    X(bool, QvtFindCipherInfo, (uint32_t id, CipherInfo * info), (id, info))                                      \
    X(uint32_t, QvtGetCipherModeCount, (), ())                                                                     \
    X(bool, QvtGetCipherModeInfo, (uint32_t index, CipherModeInfo * info), (index, info))                         \
    X(bool, QvtFindCipherModeInfo, (uint32_t id, CipherModeInfo * info), (id, info))                              \
    X(uint32_t, QvtGetCompressCount, (), ())                                                                       \
    X(bool, QvtGetCompressInfo, (uint32_t index, CompressInfo * info), (index, info))                             \
    X(bool, QvtFindCompressInfo, (uint32_t id, CompressInfo * info), (id, info))                                  \
    X(void, QvtShowHelpContents, (HWND window), (window))                                                          \
    X(void, QvtShowHelpTopic, (HWND window, uint32_t topic), (window, topic))                                     \
    X(void, QvtShowHelpIndex, (HWND window, const char* keyword), (window, keyword))                              \
    X(void, QvtCheckForNewVersion, (bool manual), (manual))                                                        \
    X(CErrorState, QvtCreateHalvornCallback, (CDynHalvornCallback * *callback), (callback))                       \
    X(CErrorState, QvtFreeHalvornCallback, (CDynHalvornCallback * callback), (callback))                          \
    X(CErrorState, QvtRepairImage, (const char* controlFilePath), (controlFilePath))                              \
    X(CErrorState, QvtOpenImageBuilder, (bool addToDatabase, bool modal, CDynHalvornHelper* publicKeyHelper),     \
      (addToDatabase, modal, publicKeyHelper))                                                                     \
    X(CErrorState, QvtRunNewMemDiskWizard, (char* pathBuffer, uint32_t bufferSize), (pathBuffer, bufferSize))     \
    X(CErrorState, QvtRunNewFileDiskWizard, (char* pathBuffer, uint32_t bufferSize, CDynHalvornHelper* helper),   \
      (pathBuffer, bufferSize, helper))                                                                            \
    X(CErrorState, QvtRunNewCdromImageWizard,                                                                      \
      (char* pathBuffer, uint32_t bufferSize, QvtUnitAddress sourceDevice, CDynHalvornHelper* helper),            \
      (pathBuffer, bufferSize, sourceDevice, helper))                                                              \
    X(CErrorState, QvtWipeImage, (const char* imagePath), (imagePath))

// The interface is the shared-block calls inherited from ISharedBlockCalls plus one pure virtual
// per QVT_CONSOLE_CORE_CALLS entry.
class IConsoleCore : public ISharedBlockCalls {
public:
    using HANDLE = Core::HANDLE;
    using HWND = Core::HWND;
    using QvtUnitAddress = Core::QvtUnitAddress;
    using CipherInfo = Core::CipherInfo;
    using CipherModeInfo = Core::CipherModeInfo;
    using CompressInfo = Core::CompressInfo;

// Each entry becomes a pure virtual; for example, QvtRepairImage becomes virtual CErrorState
// QvtRepairImage (const char* controlFilePath) = 0. The parenthesised parameters column passes a
// whole list, commas included, as one macro argument. The arguments column is unused here and
// serves only the forwarding definitions.
#define QVT_DECLARE_CONSOLE_CORE_CALL(result, name, parameters, arguments) virtual result name parameters = 0;
    // Adding an entry to the list adds a pure virtual here, an override below and a forwarding
    // definition in ConsoleCore.cpp. A class deriving from IConsoleCore directly must then
    // implement it, while one deriving from CConsoleCore inherits the forward.
    QVT_CONSOLE_CORE_CALLS(QVT_DECLARE_CONSOLE_CORE_CALL)
#undef QVT_DECLARE_CONSOLE_CORE_CALL
};

// The core library itself.
class CConsoleCore : public IConsoleCore {
public:
    // Declared by hand because they come from ISharedBlockCalls rather than the list; override
    // makes any drift from that base's signatures a compile error.
    CErrorState QvtWaitNamedMutex(HANDLE mutex, uint32_t milliseconds) override;
    CErrorState QvtReleaseNamedMutex(HANDLE mutex) override;
    CErrorState QvtOpenSharedMemory(SharedMemory** sharedMemory, HANDLE* mutex) override;
    CErrorState QvtGetSharedBlock(SharedMemory* sharedMemory, QvtSharedBlock** block) override;
    void QvtCloseSharedMemory(SharedMemory* sharedMemory, HANDLE mutex) override;

// The macro is redefined with override in place of = 0; each #undef frees the name for its next
// body.
#define QVT_DECLARE_CONSOLE_CORE_CALL(result, name, parameters, arguments) result name parameters override;
    // CConsoleCore declares every member of both halves, which is what makes it concrete; leaving
    // one out would make it abstract.
    QVT_CONSOLE_CORE_CALLS(QVT_DECLARE_CONSOLE_CORE_CALL)
#undef QVT_DECLARE_CONSOLE_CORE_CALL
};

} // namespace Qvt
