// The archive key and the headers that carry the archive's settings. Each
// build makes a new random key and IV, and stores the key in the plain main
// header wrapped under the passphrase (with the IV as salt); whoever knows
// the passphrase opens it again from there, the builder included, so the
// archive is written under exactly the key a reader will recover. The
// extended header holds the compressor and its level.
#pragma once

#include <cstdint>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/FsArchive/FSHeader.h"

namespace Qvt {

// The most passphrase bytes (code page 936) an archive is made with: what
// the self-extracting program's passphrase dialog takes.
inline constexpr uint32_t FS_MAX_PASSPHRASE_LENGTH = 254;

// Keys `context` (initialised, without a key) with a new key: from `pool`,
// key material K1 of the key size, the 16-byte IV and key material K2 of
// the key size, in that order, made into the key by GenerateKey.
CErrorState GenerateArchiveKey(CCipherContext& context, const CQvtGlobalRandomPool& pool);

// A new main header: a new archive key for cipher `cipherId` (in ECB)
// wrapped under `passphrase` (NUL-terminated code page 936 bytes, 1 to 254
// of them) into the key block, with the version, the cipher, `modeField` in
// the field that carries it and the IV. -99975 for a passphrase of another
// length, -99966 for a cipher this build lacks, else the pool's or the
// wrapping's failure; the header is changed only on success.
CErrorState InitMainHeader(CFSMainHeader& header, int32_t cipherId, uint32_t modeField,
                           const CQvtGlobalRandomPool& pool, const char* passphrase);

// A new extended header with the compression algorithm and level.
CErrorState InitMainHeaderEx(CFSMainHeaderEx& header, int32_t algorithm, int32_t level);

// Opens the archive key of `header` with `passphrase` (any length) and puts
// it in `context`, made anew for the header's cipher in ECB. -99938 for a
// header without its 212 bytes, -99966 for a cipher this build lacks,
// -99940 for a wrong passphrase (or a changed key block); on those
// `context` is as it was. -99998 when memory runs out.
CErrorState OpenArchiveKey(const CFSMainHeader& header, const char* passphrase, CCipherContext& context);

} // namespace Qvt
