// Which PKCS#11 module the public-key library opens its session on: the
// user's or the machine's "PKCS11DLL" setting, else the machine's PKCS#11
// proxy (p11-kit's, which loads every module the machine has configured,
// SoftHSM2 and OpenSC among them), so that keys are found without a setting.
#pragma once

#include <string>

namespace Qvt {

// The string value "PKCS11DLL" of the product's key in HKCU, or, when that
// is empty or missing, in HKLM (a value of another type counts as missing);
// without either, the proxy's path where it is installed. Code page 936,
// Windows syntax; empty when there is no module at all.
std::string Pkcs11ModuleSetting();

// The proxy's path where it is installed (Windows form), or empty.
std::string Pkcs11ProxyModule();

} // namespace Qvt
