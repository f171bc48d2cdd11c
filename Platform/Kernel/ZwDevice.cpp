/*
 * Opens devices and drive-map volumes as kernel handles and answers control requests on them.
 * OpenDeviceHandle checks the host's device list before the drive map. A host open becomes a
 * CDeviceHandle, whose destruction closes it, and a mapped letter becomes a CMappedVolume;
 * InsertHandle then owns either one. ZwDeviceIoControlFile and ZwFsControlFile both go through
 * SendControl. SendControl resolves the handle, lets a volume answer its own geometry and forwards
 * every other control to Host::DeviceIoControl, refusing any other kind of handle, such as a plain
 * file's, as a type mismatch.
 */
#include "Platform/Kernel/ZwDevice.h"

#include <sys/statvfs.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "Platform/Kernel/IoStatusInternal.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Text/DriveMap.h"

namespace Nt {

namespace {

using detail::Complete;

OBJECT_TYPE gFileObjectType{"File"};
// IoFileObjectType points here and this points to gFileObjectType, so *IoFileObjectType is the
// same object that CDeviceHandle::ObjectType returns.
POBJECT_TYPE gFileObjectTypePointer = &gFileObjectType;

constexpr std::u16string_view kDosDevices = u"\\??\\";

// "\??\X:" and nothing more: the letter, else 0.
char16_t VolumeLetter(std::u16string_view name)
{
    if (name.size() != kDosDevices.size() + 2 || !name.starts_with(kDosDevices) || name.back() != u':')
        return 0;
    const char16_t letter = name[kDosDevices.size()];
    // Lower case is folded to upper, so the letter compares equal to the drive map's letters
    // whatever case the caller used.
    if (letter >= u'a' && letter <= u'z')
        return static_cast<char16_t>(letter - u'a' + u'A');
    return letter >= u'A' && letter <= u'Z' ? letter : 0;
}

// An open of a device; closing the handle closes the open.
class CDeviceHandle final : public CKernelObject {
public:
    explicit CDeviceHandle(PFILE_OBJECT file) : mFile(file) {}
    ~CDeviceHandle() override { Host::CloseDevice(mFile); }
    CDeviceHandle(const CDeviceHandle&) = delete;
    CDeviceHandle& operator=(const CDeviceHandle&) = delete;

    PFILE_OBJECT File() const { return mFile; }
    const OBJECT_TYPE* ObjectType() const override { return &gFileObjectType; }
    // The FILE_OBJECT is the body that ObReferenceObjectByHandle hands back for this handle.
    PVOID Body() override { return mFile; }

private:
    PFILE_OBJECT mFile;
};

// A drive-map letter: a volume of the host's own file system.
class CMappedVolume final : public CKernelObject {
public:
    explicit CMappedVolume(char letter) : mLetter(letter) {}

    // Answers IOCTL_DISK_GET_DRIVE_GEOMETRY alone, with a fixed 255-head, 63-sector layout; every
    // other code is an invalid request and the input buffer is not read.
    NTSTATUS Control(ULONG code, PVOID output, ULONG outputLength, ULONG_PTR& information) const
    {
        if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (outputLength < sizeof(DISK_GEOMETRY))
            return STATUS_BUFFER_TOO_SMALL;
        DISK_GEOMETRY geometry{};
        geometry.MediaType = FixedMedia;
        geometry.TracksPerCylinder = 255;
        geometry.SectorsPerTrack = 63;
        geometry.BytesPerSector = kFileSectorSize;
        // One cylinder is 255 * 63 * 512 = 8,225,280 bytes, so a 1,000,000,000-byte file system
        // reports 121 cylinders, the remainder being dropped.
        geometry.Cylinders.QuadPart = static_cast<LONGLONG>(SizeInBytes() / (255ull * 63 * kFileSectorSize));
        std::memcpy(output, &geometry, sizeof geometry);
        information = sizeof geometry;
        return STATUS_SUCCESS;
    }

private:
    // The size of the file system that holds the letter's folder.
    uint64_t SizeInBytes() const
    {
        const auto map = Qvt::Text::DriveMapSnapshot();
        for (const Qvt::Text::SDriveMapping& mapping : *map) {
            // A two-character root is a bare "X:" mapping; the first one whose folder statvfs can
            // read gives the size, and no such mapping gives 0 cylinders.
            if (mapping.root.size() == 2 && mapping.root[0] == mLetter) {
                struct statvfs fs;
                if (::statvfs(mapping.hostFolder.c_str(), &fs) == 0)
                    return static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
            }
        }
        return 0;
    }

    char mLetter;
};

// The order matters: the APC check and the handle lookup come first, then a mapped volume is tried
// before a device, and anything else, for example a file handle, is a type mismatch.
NTSTATUS SendControl(HANDLE fileHandle, PIO_APC_ROUTINE apcRoutine, PIO_STATUS_BLOCK ioStatusBlock, ULONG code,
                     PVOID input, ULONG inputLength, PVOID output, ULONG outputLength)
{
    RequireBelowDispatch("ZwDeviceIoControlFile");
    if (apcRoutine != nullptr)
        return Complete(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
    const std::shared_ptr<CKernelObject> object = ReferenceHandle(fileHandle);
    if (!object)
        return Complete(ioStatusBlock, STATUS_INVALID_HANDLE, 0);
    if (const auto volume = std::dynamic_pointer_cast<CMappedVolume>(object)) {
        ULONG_PTR information = 0;
        const NTSTATUS status = volume->Control(code, output, outputLength, information);
        return Complete(ioStatusBlock, status, information);
    }
    const auto device = std::dynamic_pointer_cast<CDeviceHandle>(object);
    if (!device)
        return Complete(ioStatusBlock, STATUS_OBJECT_TYPE_MISMATCH, 0);
    ULONG returned = 0;
    const NTSTATUS status =
        Host::DeviceIoControl(device->File(), code, input, inputLength, output, outputLength, &returned, nullptr, KernelMode);
    return Complete(ioStatusBlock, status, returned);
}

} // namespace

POBJECT_TYPE* IoFileObjectType = &gFileObjectTypePointer;

NTSTATUS ZwDeviceIoControlFile(HANDLE fileHandle, HANDLE, PIO_APC_ROUTINE apcRoutine, PVOID,
                               PIO_STATUS_BLOCK ioStatusBlock, ULONG ioControlCode, PVOID inputBuffer,
                               ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength)
{
    // The event and APC context are ignored because SendControl completes the request before
    // returning.
    return SendControl(fileHandle, apcRoutine, ioStatusBlock, ioControlCode, inputBuffer, inputBufferLength,
                       outputBuffer, outputBufferLength);
}

NTSTATUS ZwFsControlFile(HANDLE fileHandle, HANDLE, PIO_APC_ROUTINE apcRoutine, PVOID,
                         PIO_STATUS_BLOCK ioStatusBlock, ULONG fsControlCode, PVOID inputBuffer,
                         ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength)
{
    // File-system controls take exactly the same path as device controls.
    return SendControl(fileHandle, apcRoutine, ioStatusBlock, fsControlCode, inputBuffer, inputBufferLength,
                       outputBuffer, outputBufferLength);
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject)
{
    return fileObject->DeviceObject;
}

} // namespace Nt

namespace Nt::detail {

bool NamesDevice(std::u16string_view name)
{
    // The copy to std::u16string supplies the terminated string that Host::FindDevice needs; a
    // letter shape is checked first and costs no host lookup.
    return VolumeLetter(name) != 0 || Host::FindDevice(std::u16string(name).c_str()) != nullptr;
}

NTSTATUS OpenDeviceHandle(std::u16string_view name, ACCESS_MASK desiredAccess, ULONG createDisposition,
                          PHANDLE handle)
{
    *handle = nullptr;
    // Devices can only be opened, never created or overwritten, so every other disposition is
    // refused.
    if (createDisposition != FILE_OPEN && createDisposition != FILE_OPEN_IF)
        return STATUS_ACCESS_DENIED;
    const std::u16string text(name);
    try {
        std::shared_ptr<CKernelObject> object;
        // A host device of this name wins over a drive-map letter of the same name.
        if (Host::FindDevice(text.c_str()) != nullptr) {
            PFILE_OBJECT file = nullptr;
            const NTSTATUS status = Host::OpenDevice(text.c_str(), desiredAccess, Host::CurrentProcessId(), &file);
            if (!NT_SUCCESS(status))
                return status;
            object = std::make_shared<CDeviceHandle>(file);
        } else {
            const char letter = static_cast<char>(VolumeLetter(name));
            // VolumeLetter yields only 'A' to 'Z' or 0, so narrowing to char keeps the letter as
            // it is.
            if (letter == 0 || !Qvt::Text::IsDriveLetterMapped(letter))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            object = std::make_shared<CMappedVolume>(letter);
        }
        *handle = InsertHandle(std::move(object));
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A null handle from InsertHandle means the table could not take the object; that is reported
    // as a lack of resources.
    return *handle != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace Nt::detail
