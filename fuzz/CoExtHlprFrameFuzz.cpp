// What the helper server's frames carry from another process: requests
// into ICoExtHlpr's stub and replies into its proxy. Whatever the bytes,
// nothing crashes or leaks; the first byte picks the side and, for the
// proxy, the method.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Com/Marshal.h"
#include "Platform/Messages/MessageSocket.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"
#include "Shared/ExtHlpr/tests/NullCoExtHlpr.h"

namespace {

using namespace Qvt;
using namespace Qvt::Com;
using namespace Qvt::Win32;

SInterfaceMarshaler Marshaler()
{
    static const SInterfaceMarshaler marshaler = [] {
        RegisterCoExtHlprMarshaler();
        return *FindInterfaceMarshaler(IID_ICoExtHlpr);
    }();
    return marshaler;
}

void FuzzStub(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    CComPtr<IUnknown> helper;
    CreateObject<testing::CNullCoExtHlpr>(nullptr, IID_IUnknown, helper.OutVoid());
    const std::unique_ptr<IStub> stub = Marshaler().makeStub(helper.Get());
    const uint16_t method = static_cast<uint16_t>(data[0] | data[1] << 8);
    CWireReader in({data + 2, size - 2});
    CWireWriter out;
    HRESULT result = S_OK;
    stub->Invoke(method, in, out, result);
}

// The reply waits in the socket before the call is made, so the proxy reads
// it as the server's answer.
void FuzzProxy(uint8_t method, const uint8_t* data, size_t size)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    Posix::CUniqueFd server(ends[1]);
    if (::send(server.Get(), data, size, MSG_NOSIGNAL) < 0)
        return;
    auto channel = std::make_shared<CChannel>(Posix::CUniqueFd(ends[0]), 0);
    CComPtr<ICoExtHlpr> proxy;
    if (FAILED(Marshaler().makeProxy(channel, proxy.OutVoid())))
        return;
    CErrorState pair;
    DWORD handle = 0;
    LONG type = 0, code = 0;
    CBstr text(SysAllocString(u"t"));
    switch (method % 15) {
    case 0: proxy->QueryImageType(text.Get(), &type, &code); break;
    case 1: proxy->MountImage(1, text.Get(), &pair, 2, 3); break;
    case 2: proxy->UnmountImage(1, &pair, 2, 3); break;
    case 3: proxy->EjectTray(1, &pair, 2, 3); break;
    case 4: proxy->InsertTray(1, &pair, 2, 3); break;
    case 5: proxy->CreateArchive(&handle, text.Get(), &pair); break;
    case 6: proxy->AddArchiveMember(1, text.Get(), text.Get(), 0, 0, &pair); break;
    case 7: proxy->BuildArchive(1, text.Get(), 0, &pair, 2, 3); break;
    case 8: proxy->FreeArchive(1, &pair); break;
    case 9: proxy->WipeImage(text.Get(), &pair, 2, 3); break;
    case 10: proxy->RepairImage(text.Get(), &pair, 2, 3); break;
    case 11: {
        BSTR slot = text.Detach();
        proxy->GetPassphrase(0, &slot, 255, &pair, 2, 3);
        text.Reset(slot);
        break;
    }
    case 12: proxy->ShowWaitMessage(1, text.Get(), &pair, 0, 0); break;
    case 13: proxy->Ping(); break;
    default: proxy->Unused(); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 0x80)
        FuzzStub(data + 1, size - 1);
    else
        FuzzProxy(data[0], data + 1, size - 1);
    return 0;
}
