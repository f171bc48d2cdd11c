// A local server program for the activation tests: serves CLSID_TestCalc
// on its socket until its last client has gone. "-Embedding" is what a
// client's start passes; a pid file beside the socket records each start.
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include "Platform/Com/Activation.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Com/tests/TestCalc.h"

using namespace Qvt::Com;
using namespace Qvt::Com::test;

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) != "-Embedding")
        return 2;
    RegisterTestCalcMarshaler();
    CComPtr<IClassFactory> factory;
    CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid());
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestCalc, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie)))
        return 1;
    std::ofstream(LocalServerPath(CLSID_TestCalc) + ".starts", std::ios::app) << ::getpid() << "\n";
    bool done = false;
    SetLocalClientGoneHandler([&] { done = StopServingWhenUnused(); });
    while (!done) {
        pollfd ready{LocalServerWakeFd(), POLLIN, 0};
        ::poll(&ready, 1, -1);
        ServeLocalClients();
    }
    CoRevokeClassObject(cookie);
    return 0;
}
