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

namespace {

using namespace Qvt;
using namespace Qvt::Com;
using namespace Qvt::Win32;

// Answers every call at once with S_OK and outputs of its own.
class CNullHelper final : public CObject<DispatchSlots<ICoExtHlpr>> {
public:
    explicit CNullHelper(IUnknown* outer) : CObject(outer) {}
    HRESULT QueryImageType(BSTR, LONG* type, LONG* code) override { return *type = 1, *code = 0, S_OK; }
    HRESULT MountImage(DWORD, BSTR, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT UnmountImage(DWORD, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT EjectTray(DWORD, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT InsertTray(DWORD, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT CreateArchive(DWORD* handle, BSTR, CErrorState* pair) override { return *handle = 1, *pair = {}, S_OK; }
    HRESULT AddArchiveMember(DWORD, BSTR, BSTR, DWORD, DWORD, CErrorState* pair) override
    {
        return *pair = {}, S_OK;
    }
    HRESULT BuildArchive(DWORD, BSTR, BYTE, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT FreeArchive(DWORD, CErrorState* pair) override { return *pair = {}, S_OK; }
    HRESULT WipeImage(BSTR, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT RepairImage(BSTR, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT GetPassphrase(LONG, BSTR* text, LONG, CErrorState* pair, DWORD, DWORD) override
    {
        SysFreeString(*text);
        *text = SysAllocString(u"x");
        return *pair = {}, S_OK;
    }
    HRESULT ShowWaitMessage(LONG, BSTR, CErrorState*, DWORD, DWORD) override { return S_OK; }
    HRESULT Unused() override { return E_NOTIMPL; }
    HRESULT Ping() override { return S_OK; }
};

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
    CreateObject<CNullHelper>(nullptr, IID_IUnknown, helper.OutVoid());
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
    Messages::CUniqueFd server(ends[1]);
    if (::send(server.Get(), data, size, MSG_NOSIGNAL) < 0)
        return;
    auto channel = std::make_shared<CChannel>(Messages::CUniqueFd(ends[0]), 0);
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
