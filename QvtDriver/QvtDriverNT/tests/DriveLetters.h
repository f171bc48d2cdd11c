// What the system does through a unit's drive letter on the test machine:
// opens the volume, and ejects the medium, as the storage stack's class
// devices take those requests.
#pragma once

#include <string>

#include "Base/ErrorState.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/ZwDevice.h"

namespace Qvt::test {

// Opens the volume on a drive letter.
inline Nt::NTSTATUS OpenLetter(char letter, Nt::HANDLE& handle)
{
    std::u16string name = u"\\??\\X:";
    name[4] = static_cast<char16_t>(letter);
    Nt::UNICODE_STRING counted{static_cast<Nt::USHORT>(name.size() * 2), static_cast<Nt::USHORT>(name.size() * 2 + 2),
                               name.data()};
    Nt::OBJECT_ATTRIBUTES attributes;
    Nt::InitializeObjectAttributes(&attributes, &counted, Nt::OBJ_CASE_INSENSITIVE | Nt::OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
    Nt::IO_STATUS_BLOCK io{};
    return Nt::ZwCreateFile(&handle, Nt::FILE_READ_ATTRIBUTES, &attributes, &io, nullptr, Nt::FILE_ATTRIBUTE_NORMAL,
                            Nt::FILE_SHARE_READ | Nt::FILE_SHARE_WRITE, Nt::FILE_OPEN, Nt::FILE_NON_DIRECTORY_FILE,
                            nullptr, 0);
}

// The system's eject of a unit's medium: the eject request to its drive
// letter, an empty drive counting as done.
inline CErrorState EjectThroughLetter(char letter)
{
    Nt::HANDLE handle = nullptr;
    Nt::NTSTATUS status = OpenLetter(letter, handle);
    if (Nt::NT_SUCCESS(status)) {
        Nt::IO_STATUS_BLOCK io{};
        status = Nt::ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, Nt::IOCTL_STORAGE_EJECT_MEDIA,
                                           nullptr, 0, nullptr, 0);
        Nt::ZwClose(handle);
    }
    CErrorState error;
    if (!Nt::NT_SUCCESS(status) && status != Nt::STATUS_NO_MEDIA_IN_DEVICE)
        error.SetError(eQvtError_DriverIop, static_cast<uint32_t>(status));
    return error;
}

} // namespace Qvt::test
