// The registry of ciphers and chaining modes by the small identifiers that
// image headers and mount info store and the driver receives: one object per
// module, made at start-up and only read afterwards. Which rows a module
// registers is fixed when it is built: it links one cipher table
// (CipherTableFull.cpp or CipherTableArchive.cpp, see CMakeLists.txt), and
// registration order is enumeration order.
#pragma once

#include <cstdint>
#include <span>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "Shared/Cipher/Cipher.h"
#include "Shared/Cipher/CipherMode.h"

namespace Qvt {

// Cipher identifiers, part of the image format.
enum ECipherAlgorithm : int32_t {
    NO_ALGORITHM = 0, // no encryption: such an image has no cipher stream
    DES_ALGORITHM = 1,
    IDEA_ALGORITHM = 2,
    AES_ALGORITHM = 3,
    GOST_ALGORITHM = 4,
    CAST256_ALGORITHM = 5,
    TWOFISH_ALGORITHM = 6,
    BLOWFISH_ALGORITHM = 7,
    TRIPLE_DES_ALGORITHM = 8,
    RC6_ALGORITHM = 9,
};

// Chaining-mode identifiers, part of the image format.
enum ECipherModeId : int32_t {
    ECB_MODE = 0,
    CBC_MODE = 1,
    CFB_MODE = 2,
    OFB_MODE = 3,
};

class CCipherFactory : public CHeapObject {
public:
    // A registered cipher or mode. Rows are handed to callers as they are;
    // name and create function are pointers, whatever their width.
    struct CipherInfo {
        int32_t id;
        const char* name;
        CCipher* (*newInstanceFunc)(); // null when memory runs out
    };
    struct CipherModeInfo {
        int32_t id;
        const char* name;
        CCipherMode* (*newInstanceFunc)(); // null when memory runs out
    };

    // The rows this build registers; defined by the cipher table it links.
    struct Table {
        std::span<const CipherInfo> ciphers;
        std::span<const CipherModeInfo> modes;
    };
    static const Table& BuildTable();

    // The module's singleton: made once (again: success, no change), -99998
    // when memory runs out; null before CreateInstance and after
    // DestroyInstance.
    static CErrorState CreateInstance();
    static CCipherFactory* Instance();
    static void DestroyInstance();

    uint32_t GetCipherCount() const { return static_cast<uint32_t>(mTable.ciphers.size()); }
    uint32_t GetModeCount() const { return static_cast<uint32_t>(mTable.modes.size()); }

    // The row at an index in registration order; false past the count.
    bool GetCipherInfo(uint32_t index, CipherInfo* info) const;
    bool GetModeInfo(uint32_t index, CipherModeInfo* info) const;
    // The row of an identifier; false when the build does not register it.
    bool FindCipherInfo(int32_t id, CipherInfo* info) const;
    bool FindModeInfo(int32_t id, CipherModeInfo* info) const;

    // A new, unkeyed cipher. -99966 for an unregistered identifier, -99998
    // when memory runs out; *cipher is null unless the result is success.
    CErrorState CreateCipher(int32_t id, CCipher** cipher) const;
    // A new mode that owns `cipher` on success. On failure (-99966, -99998)
    // *mode is null and the caller still owns the cipher.
    CErrorState CreateMode(int32_t id, CCipher* cipher, CCipherMode** mode) const;
    // The cipher first, then the mode over it; the caller owns the one mode
    // object on success and nothing on failure (both identifiers unknown:
    // the cipher's -99966).
    CErrorState CreateCipherMode(int32_t modeId, int32_t cipherId, CCipherMode** mode) const;

private:
    explicit CCipherFactory(const Table& table) : mTable(table) {}

    Table mTable;
};

// Create functions for the table rows.
template <class TCipher>
CCipher* NewCipherInstance()
{
    return new TCipher;
}

template <class TMode>
CCipherMode* NewModeInstance()
{
    return new TMode;
}

} // namespace Qvt
