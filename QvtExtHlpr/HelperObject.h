// The helper server's object: one per client connection, serving
// ICoExtHlpr through the system's exports (HelperCore.h). Synchronous calls
// answer at once; the asynchronous ones queue their work (HelperWork.h) and
// answer a zero pair, or a non-zero one when nothing could start. Archive
// handles are 32-bit tokens of this connection; the archives still held
// when the client goes are freed with the object.
#pragma once

#include "Platform/Com/Unknown.h"
#include "QvtExtHlpr/PassphraseDialog.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"

namespace Qvt {

class CHelperWork;
class IHelperCore;

// What every object of the process shares: the system's calls, the work
// queue and how a new archive's passphrase is asked. Set once before the
// class is served.
struct SHelperServices {
    IHelperCore* core = nullptr;
    CHelperWork* work = nullptr;
    NewPassphraseAsker askNewPassphrase = AskNewPassphrase;
};
void SetHelperServices(SHelperServices services);

// The class factory of the helper's objects.
HRESULT CreateHelperFactory(Win32::IClassFactory** factory);

} // namespace Qvt
