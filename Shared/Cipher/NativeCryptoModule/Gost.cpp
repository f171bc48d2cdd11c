/*
 * Instantiates the image-format GOST core here, matching the header's extern declaration.
 */
#include "Shared/Cipher/NativeCryptoModule/Gost.h"

namespace Qvt::NativeCrypto {

template class TGostCore<kGostImageSubstitution, EGostHalfOrder::BigEndian>;

} // namespace Qvt::NativeCrypto
