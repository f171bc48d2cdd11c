// A cipher context made from outside bytes as the driver makes one from a
// mount command: cipher and mode identifiers, then a key export of any size,
// then sectors. Unknown identifiers and short exports must come back as
// their error codes, never reach an assertion; a keyed context must decrypt
// what it encrypted, in place or not.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"

using namespace Qvt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // int32 cipher id, int32 mode id, u64 first sector, u16 export size.
    constexpr size_t kHeaderSize = 18;
    if (size < kHeaderSize)
        return 0;
    int32_t cipherId, modeId;
    uint64_t firstSector;
    uint16_t claimedExportSize;
    std::memcpy(&cipherId, data, 4);
    std::memcpy(&modeId, data + 4, 4);
    std::memcpy(&firstSector, data + 8, 8);
    std::memcpy(&claimedExportSize, data + 16, 2);
    data += kHeaderSize;
    size -= kHeaderSize;

    if (CCipherFactory::CreateInstance().IsError())
        __builtin_trap();
    CCipherContext context(cipherId, modeId);
    if (context.IsError()) {
        if (context.ErrorCode() != eQvtError_CipherUnsupported || context.IsInitialized())
            __builtin_trap();
        return 0;
    }

    // The export is as long as it claims, or as what is left.
    const uint32_t exportSize =
        claimedExportSize < size ? claimedExportSize : static_cast<uint32_t>(size);
    const CErrorState imported = context.ImportKey(exportSize ? data : nullptr, exportSize);
    if (exportSize < kCipherKeyExportSize) {
        if (imported.ErrorCode() != eQvtError_BufferTooSmall || context.IsKeyAttached())
            __builtin_trap();
        return 0;
    }
    if (imported.IsError() || !context.IsKeyAttached())
        __builtin_trap();
    data += exportSize;
    size -= exportSize;

    const uint32_t count = static_cast<uint32_t>((size + CIPHER_BLOCK_SIZE - 1) / CIPHER_BLOCK_SIZE);
    if (count == 0 || count > 8)
        return 0;
    std::vector<uint8_t> plain(count * CIPHER_BLOCK_SIZE);
    std::memcpy(plain.data(), data, size);
    std::vector<uint8_t> sealed(plain.size());
    (void)context.EncryptSectors(firstSector, CIPHER_BLOCK_SIZE, sealed.data(), plain.data(),
                                 count);
    std::vector<uint8_t> opened = sealed;
    (void)context.DecryptSectors(firstSector, CIPHER_BLOCK_SIZE, opened.data(), opened.data(),
                                 count);
    if (opened != plain)
        __builtin_trap();
    return 0;
}
