/*
 * Reads every value of the drive map's key into a list of root and folder pairs and installs that
 * list as the process's drive map. It adds Z: for / unless a value already names Z: in either
 * case.
 */
#include "Platform/Registry/RegDriveMap.h"

#include <algorithm>
#include <vector>

#include "Platform/Registry/RegKey.h"
#include "Platform/Text/DriveMap.h"

namespace Qvt::Registry {

CErrorState LoadDriveMap()
{
    try {
        CRegKey key;
        std::vector<SRegNamedValue> values;
        ERegStatus status = CRegKey::Open(ERegRoot::LocalMachine, kDriveMapKey, ERegAccess::Read, key);
        if (status == ERegStatus::Success)
            status = key.ListValues(values);
        // A missing key is not an error: `values` stays empty, and the map gets only Z:.
        if (status != ERegStatus::Success && status != ERegStatus::KeyNotFound)
            return {eQvtError_RegistryOperation, Win32ErrorFromRegStatus(status)};

        std::vector<Text::SDriveMapping> map;
        for (const SRegNamedValue& value : values) {
            std::string_view folder;
            if (!DecodeText(value.value, folder))
                return {eQvtError_RegistryValue};
            map.push_back({value.name, std::string(folder)});
        }
        // Roots are compared as stored, so both cases of Z: are checked.
        const bool namesZ = std::any_of(map.begin(), map.end(), [](const Text::SDriveMapping& mapping) {
            return mapping.root == "Z:" || mapping.root == "z:";
        });
        if (!namesZ)
            map.push_back({"Z:", "/"});
        const CErrorState error = Text::SetDriveMap(map);
        // A root or folder that the drive map refuses is reported as a bad registry value, the
        // same code as a value that is not text.
        if (error.ErrorCode() == eQvtError_InvalidArgument)
            return {eQvtError_RegistryValue};
        return error;
    } catch (const std::bad_alloc&) {
        return {eQvtError_OutOfMemory};
    }
}

} // namespace Qvt::Registry
