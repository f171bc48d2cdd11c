/*
 * Maps each registry outcome to a short English message and to the Win32 error number that the
 * platform's registry calls report. A number outside the enumeration gets a fallback.
 */
#include "Platform/Registry/RegistryTypes.h"

#include "Base/Win32Error.h"

namespace Qvt::Registry {

const char* RegStatusText(ERegStatus status)
{
    switch (status) {
    case ERegStatus::Success: return "success";
    case ERegStatus::KeyNotFound: return "the key does not exist";
    case ERegStatus::ValueNotFound: return "the value does not exist";
    case ERegStatus::WrongType: return "the value has another type";
    case ERegStatus::ParentMissing: return "the parent key does not exist";
    case ERegStatus::AccessDenied: return "access denied";
    case ERegStatus::HasSubKeys: return "the key has sub-keys";
    case ERegStatus::ChildMustBeVolatile: return "a key under a volatile key must be volatile";
    case ERegStatus::KeyDeleted: return "the key has been deleted";
    case ERegStatus::BadName: return "bad key or value name";
    case ERegStatus::BadData: return "bad value data";
    case ERegStatus::DataTooLarge: return "value data too large";
    case ERegStatus::NoMoreItems: return "no more items";
    case ERegStatus::BadStore: return "the hive file is not a registry store or is damaged";
    case ERegStatus::IoFailure: return "the hive file cannot be read or written";
    case ERegStatus::OutOfMemory: return "out of memory";
    }
    // Reached only for a number cast into ERegStatus that names no enumerator, because every
    // enumerator returns above.
    return "unknown outcome";
}

uint32_t Win32ErrorFromRegStatus(ERegStatus status)
{
    using namespace Win32;
    switch (status) {
    case ERegStatus::Success: return ERROR_SUCCESS;
    // Several outcomes share one Win32 number, so the mapping cannot be reversed: the missing-key,
    // missing-value and missing-parent cases all report ERROR_FILE_NOT_FOUND.
    case ERegStatus::KeyNotFound:
    case ERegStatus::ValueNotFound:
    case ERegStatus::ParentMissing: return ERROR_FILE_NOT_FOUND;
    case ERegStatus::WrongType: return ERROR_INVALID_DATA;
    // HasSubKeys has no number of its own and reports as access denied.
    case ERegStatus::AccessDenied:
    case ERegStatus::HasSubKeys: return ERROR_ACCESS_DENIED;
    case ERegStatus::ChildMustBeVolatile: return ERROR_CHILD_MUST_BE_VOLATILE;
    case ERegStatus::KeyDeleted: return ERROR_KEY_DELETED;
    // Every refusal of caller input, whether name, data or size, reports as
    // ERROR_INVALID_PARAMETER.
    case ERegStatus::BadName:
    case ERegStatus::BadData:
    case ERegStatus::DataTooLarge: return ERROR_INVALID_PARAMETER;
    case ERegStatus::NoMoreItems: return ERROR_NO_MORE_ITEMS;
    case ERegStatus::BadStore: return ERROR_BADDB;
    case ERegStatus::IoFailure: return ERROR_REGISTRY_IO_FAILED;
    case ERegStatus::OutOfMemory: return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Fallback for a number outside the enumeration.
    return ERROR_GEN_FAILURE;
}

} // namespace Qvt::Registry
