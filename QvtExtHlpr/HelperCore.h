// What the helper server calls of the system for its work: the core
// library's exports for image types, the mount road, the wiper and the
// doctor, and the archive builder's exports in libQvtFs.so, loaded by its
// full path from the installation folder ("QVTROOT") on first use and
// handed the helper's application once. Paths are code page 936 stored
// paths, as the exports take them.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "Shared/DriverAPI/DriverRecords.h"

class QApplication;

namespace Qvt {

class CFSImage;
class IQvtDriverAPI;

class IHelperCore {
public:
    virtual CErrorState GetImageType(const char* path, uint32_t& type) = 0;
    virtual CErrorState MountImage(QvtUnitAddress unit, const char* path) = 0;
    virtual CErrorState UnmountImage(QvtUnitAddress unit) = 0;
    virtual CErrorState EjectTray(QvtUnitAddress unit) = 0;
    virtual CErrorState InsertTray(QvtUnitAddress unit) = 0;
    virtual CErrorState WipeImage(const char* path) = 0;
    virtual CErrorState RepairImage(const char* path) = 0;
    virtual CErrorState CreateArchive(CFSImage** image, const char* passphrase) = 0;
    virtual CErrorState AddArchiveMember(CFSImage* image, const char* name, const char* sourcePath,
                                         uint32_t dosDateTime, uint32_t attributes) = 0;
    virtual CErrorState BuildArchive(CFSImage* image, const char* targetPath, bool append) = 0;
    virtual CErrorState FreeArchive(CFSImage* image) = 0;

protected:
    ~IHelperCore() = default;
};

class CHelperCore final : public IHelperCore {
public:
    explicit CHelperCore(QApplication* application);
    ~CHelperCore();
    CHelperCore(const CHelperCore&) = delete;
    CHelperCore& operator=(const CHelperCore&) = delete;

    CErrorState GetImageType(const char* path, uint32_t& type) override;
    CErrorState MountImage(QvtUnitAddress unit, const char* path) override;
    CErrorState UnmountImage(QvtUnitAddress unit) override;
    CErrorState EjectTray(QvtUnitAddress unit) override;
    CErrorState InsertTray(QvtUnitAddress unit) override;
    CErrorState WipeImage(const char* path) override;
    CErrorState RepairImage(const char* path) override;
    CErrorState CreateArchive(CFSImage** image, const char* passphrase) override;
    CErrorState AddArchiveMember(CFSImage* image, const char* name, const char* sourcePath, uint32_t dosDateTime,
                                 uint32_t attributes) override;
    CErrorState BuildArchive(CFSImage* image, const char* targetPath, bool append) override;
    CErrorState FreeArchive(CFSImage* image) override;

private:
    // The driver interface and its mutex, made on first use.
    CErrorState Driver();
    // The archive builder's library, loaded on first use.
    CErrorState ArchiveLibrary();

    QApplication* mApplication;
    IQvtDriverAPI* mDriver = nullptr;
    Win32::HANDLE mDriverMutex = nullptr;
    struct SArchiveExports;
    SArchiveExports* mArchive = nullptr;
};

} // namespace Qvt
