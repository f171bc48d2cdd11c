// The driver's registry store: what the driver keeps across restarts lives
// under its "Parameters" key as whole byte-string values in the scrambled
// blob form (ScrambledBlob.h): the unit list ("Configuration") and each
// unit's image record ("ImageInfo" of its "Device_PP_TT_LL" key). Also the
// two registry operations of the mount service. Registry failures are -99976
// with the kernel's status; a missing value carries
// STATUS_OBJECT_NAME_NOT_FOUND.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Platform/Kernel/NtTypes.h"
#include "QvtDriver/QvtDriverNT/RegKey.h"
#include "Shared/Common/QvtString.h"

namespace Qvt {

class CQvtRegistryStore : public CErrorState {
public:
    // Creates or opens the key at `path` for query, set, create, enumerate,
    // notify, delete and read-control access; the outcome stays in the pair.
    explicit CQvtRegistryStore(const Nt::UNICODE_STRING& path);
    CQvtRegistryStore(const CQvtRegistryStore&) = delete;
    CQvtRegistryStore& operator=(const CQvtRegistryStore&) = delete;

    bool IsOpened() const { return mOpened; }

    // Writes `length` bytes as the REG_BINARY value `name`, scrambled.
    CErrorState SaveBlob(const Nt::WCHAR* name, const void* data, uint32_t length);
    // Reads the value `name` back into `payload`; its first `length` bytes
    // are the payload. A damaged value is -99979.
    CErrorState LoadBlob(const Nt::WCHAR* name, CArray<uint8_t, 1>& payload, uint32_t& length);
    // Deletes the key, which must have no sub-keys.
    CErrorState DeleteKey();

private:
    bool mOpened = false;
    CQvtRegKey mKey;
};

// The REG_SZ value `valueName` of the key at `keyPath` (both code page 936)
// as code page 936 text.
CErrorState ReadRegistryString(const char* keyPath, const char* valueName, CString& text);

// Deletes the key at `keyPath` (code page 936), which must have no sub-keys.
CErrorState DeleteRegistryKey(const char* keyPath);

} // namespace Qvt
