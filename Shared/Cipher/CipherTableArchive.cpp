// The cipher table of the archive builder and the self-extracting extractor:
// AES only, in ECB and CFB. Only the classes named here are linked in.
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/CipherModes.h"
#include "Shared/Cipher/Ciphers.h"

namespace Qvt {
namespace {

constexpr CCipherFactory::CipherInfo kCiphers[] = {
    {AES_ALGORITHM, "AES", NewCipherInstance<CAESCipher>},
};

constexpr CCipherFactory::CipherModeInfo kModes[] = {
    {ECB_MODE, "ECB", NewModeInstance<CECBCipherMode>},
    {CFB_MODE, "CFB", NewModeInstance<CCFBCipherMode>},
};

constexpr CCipherFactory::Table kTable = {kCiphers, kModes};

} // namespace

const CCipherFactory::Table& CCipherFactory::BuildTable()
{
    return kTable;
}

} // namespace Qvt
