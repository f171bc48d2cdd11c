// The cipher table of the core library and the driver host: every cipher and
// every mode.
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/CipherModes.h"
#include "Shared/Cipher/Ciphers.h"

namespace Qvt {
namespace {

// Each entry ties a cipher identifier to its display name and to the function that makes an
// instance of that class, and NO_ALGORITHM maps to the NULL cipher, which only copies data.
constexpr CCipherFactory::CipherInfo kCiphers[] = {
    {NO_ALGORITHM, "NULL", NewCipherInstance<CNullCipher>},
    {DES_ALGORITHM, "DES", NewCipherInstance<CDESCipher>},
    {IDEA_ALGORITHM, "IDEA", NewCipherInstance<CIDEACipher>},
    {AES_ALGORITHM, "AES", NewCipherInstance<CAESCipher>},
    {GOST_ALGORITHM, "GOST", NewCipherInstance<CGOSTCipher>},
    {CAST256_ALGORITHM, "CAST-256", NewCipherInstance<CCastCipher>},
    {TWOFISH_ALGORITHM, "Twofish(256)", NewCipherInstance<CTwofishCipher>},
    {BLOWFISH_ALGORITHM, "BLOWFISH", NewCipherInstance<CBlowfishCipher>},
    {TRIPLE_DES_ALGORITHM, "3DES", NewCipherInstance<C3DESCipher>},
    {RC6_ALGORITHM, "RC6", NewCipherInstance<CRC6Cipher>},
};

// Unlike the archive table, which has only ECB and CFB, this table also links CBC and OFB.
constexpr CCipherFactory::CipherModeInfo kModes[] = {
    {ECB_MODE, "ECB", NewModeInstance<CECBCipherMode>},
    {CBC_MODE, "CBC", NewModeInstance<CCBCCipherMode>},
    {CFB_MODE, "CFB", NewModeInstance<CCFBCipherMode>},
    {OFB_MODE, "OFB", NewModeInstance<COFBCipherMode>},
};

// The table refers to both arrays, which live in static storage for the whole program.
constexpr CCipherFactory::Table kTable = {kCiphers, kModes};

} // namespace

// The archive table defines this same function, so a binary links only one of the two.
const CCipherFactory::Table& CCipherFactory::BuildTable()
{
    // The reference is to static storage, so callers may keep it.
    return kTable;
}

} // namespace Qvt
