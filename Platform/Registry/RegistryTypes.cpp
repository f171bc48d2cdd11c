#include "Platform/Registry/RegistryTypes.h"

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
    return "unknown outcome";
}

} // namespace Qvt::Registry
