// ICoExtHlpr's proxy and stub, both made from one table of the methods in
// slot order: each method with the direction of each of its arguments
// (WireCall.h says how they cross). The proxy forwards each call through its
// table entry; the stub looks the request's slot up in the table.
#include <array>

#include "Platform/Com/Marshal.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"
#include "Shared/ExtHlpr/WireCall.h"

namespace Qvt {
namespace {

using namespace Qvt::Com;
using WireCall::SWireCall;
using enum WireCall::EPass;

// Each method and, argument by argument, which way it crosses: In in the
// request, Out in the reply, InOut in both (the passphrase's text and the
// wait message's pair come back).
using CoExtHlprCalls = std::tuple<
    SWireCall<eSlot_QueryImageType, &ICoExtHlpr::QueryImageType, In, Out, Out>,
    SWireCall<eSlot_MountImage, &ICoExtHlpr::MountImage, In, In, Out, In, In>,
    SWireCall<eSlot_UnmountImage, &ICoExtHlpr::UnmountImage, In, Out, In, In>,
    SWireCall<eSlot_EjectTray, &ICoExtHlpr::EjectTray, In, Out, In, In>,
    SWireCall<eSlot_InsertTray, &ICoExtHlpr::InsertTray, In, Out, In, In>,
    SWireCall<eSlot_CreateArchive, &ICoExtHlpr::CreateArchive, Out, In, Out>,
    SWireCall<eSlot_AddArchiveMember, &ICoExtHlpr::AddArchiveMember, In, In, In, In, In, Out>,
    SWireCall<eSlot_BuildArchive, &ICoExtHlpr::BuildArchive, In, In, In, Out, In, In>,
    SWireCall<eSlot_FreeArchive, &ICoExtHlpr::FreeArchive, In, Out>,
    SWireCall<eSlot_WipeImage, &ICoExtHlpr::WipeImage, In, Out, In, In>,
    SWireCall<eSlot_RepairImage, &ICoExtHlpr::RepairImage, In, Out, In, In>,
    SWireCall<eSlot_GetPassphrase, &ICoExtHlpr::GetPassphrase, In, InOut, In, Out, In, In>,
    SWireCall<eSlot_ShowWaitMessage, &ICoExtHlpr::ShowWaitMessage, In, In, InOut, In, In>,
    SWireCall<eSlot_Unused, &ICoExtHlpr::Unused>,
    SWireCall<eSlot_Ping, &ICoExtHlpr::Ping>>;

// Maps a slot to its table entry by its distance from the first method's slot: eSlot_MountImage,
// one past eSlot_QueryImageType, is entry 1.
template <uint16_t Slot>
using CallAt = std::tuple_element_t<Slot - eSlot_QueryImageType, CoExtHlprCalls>;

using Handler = bool (*)(ICoExtHlpr& helper, CWireReader& in, CWireWriter& out, HRESULT& result);

// The stub's handlers by slot, from the first method's on.
constexpr auto kHandlers = []<size_t... I>(std::index_sequence<I...>) {
    // Checked for each entry, so a row put out of order fails to compile instead of sending a
    // request to another method's handler.
    static_assert(((std::tuple_element_t<I, CoExtHlprCalls>::kSlot == eSlot_QueryImageType + I) && ...),
                  "the table holds the methods in slot order");
    // Each handler is its entry's Serve, stored as a plain function pointer in table order.
    return std::array<Handler, sizeof...(I)>{&std::tuple_element_t<I, CoExtHlprCalls>::Serve...};
}(std::make_index_sequence<std::tuple_size_v<CoExtHlprCalls>>());
// From eSlot_QueryImageType to eSlot_Ping there are 15 slots, one per table row; a slot added to
// the enum without a row fails here.
static_assert(kHandlers.size() == eSlot_Ping - eSlot_QueryImageType + 1, "a handler for every slot");

// The client's side of ICoExtHlpr: each method sends its arguments over the shared channel as one
// request for its slot and returns what the reply carries.
class CCoExtHlprProxy final : public CObject<DispatchSlots<ICoExtHlpr>, IProxyServer> {
public:
    // Shares the channel, so it stays open while any proxy holding it lives; `outer` is handed to
    // CObject.
    CCoExtHlprProxy(IUnknown* outer, std::shared_ptr<CChannel> channel) : CObject(outer), mChannel(std::move(channel))
    {
    }

    // Each method passes its arguments unchanged to Forward under its own slot; the table entry
    // decides which of them go in the request and which come back.
    HRESULT QueryImageType(BSTR path, LONG* type, LONG* errorCode) override
    {
        return Forward<eSlot_QueryImageType>(path, type, errorCode);
    }
    HRESULT MountImage(DWORD unitAddress, BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Forward<eSlot_MountImage>(unitAddress, path, pair, window, record);
    }
    HRESULT UnmountImage(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Forward<eSlot_UnmountImage>(unitAddress, pair, window, record);
    }
    HRESULT EjectTray(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Forward<eSlot_EjectTray>(unitAddress, pair, window, record);
    }
    HRESULT InsertTray(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Forward<eSlot_InsertTray>(unitAddress, pair, window, record);
    }
    HRESULT CreateArchive(DWORD* handle, BSTR passphrase, CErrorState* pair) override
    {
        return Forward<eSlot_CreateArchive>(handle, passphrase, pair);
    }
    HRESULT AddArchiveMember(DWORD handle, BSTR nameInArchive, BSTR sourcePath, DWORD dosDateTime, DWORD attributes,
                             CErrorState* pair) override
    {
        return Forward<eSlot_AddArchiveMember>(handle, nameInArchive, sourcePath, dosDateTime, attributes, pair);
    }
    HRESULT BuildArchive(DWORD handle, BSTR targetPath, BYTE append, CErrorState* pair, DWORD window,
                         DWORD record) override
    {
        return Forward<eSlot_BuildArchive>(handle, targetPath, append, pair, window, record);
    }
    HRESULT FreeArchive(DWORD handle, CErrorState* pair) override
    {
        return Forward<eSlot_FreeArchive>(handle, pair);
    }
    HRESULT WipeImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Forward<eSlot_WipeImage>(path, pair, window, record);
    }
    HRESULT RepairImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Forward<eSlot_RepairImage>(path, pair, window, record);
    }
    // The text passed in goes; the one handed back replaces it.
    HRESULT GetPassphrase(LONG mode, BSTR* text, LONG maximumLength, CErrorState* pair, DWORD window,
                          DWORD record) override
    {
        return Forward<eSlot_GetPassphrase>(mode, text, maximumLength, pair, window, record);
    }
    HRESULT ShowWaitMessage(LONG mode, BSTR text, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Forward<eSlot_ShowWaitMessage>(mode, text, pair, window, record);
    }
    // Never sent: the slot is not called.
    HRESULT Unused() override { return Win32::E_NOTIMPL; }
    // Ping sends an empty request, and only the answer code comes back.
    HRESULT Ping() override { return Forward<eSlot_Ping>(); }

    // Taken from the channel: the process at its other end.
    pid_t ServerProcessId() override { return mChannel->ServerPid(); }

private:
    template <uint16_t Slot, class... Args>
    HRESULT Forward(Args... args)
    {
        // Args are deduced from the call, so a method that forwards under the wrong slot, or with
        // arguments of the wrong types, fails to compile.
        static_assert(std::is_same_v<std::tuple<Args...>, typename CallAt<Slot>::Arguments>,
                      "the table's method of the slot");
        // A null output ends the call before anything is sent, and outputs are written only from a
        // whole S_OK reply.
        return CallAt<Slot>::Forward(*mChannel, args...);
    }

    std::shared_ptr<CChannel> mChannel;
};

// The server's side: it holds the object's ICoExtHlpr and serves each request through the handler
// of its slot.
class CCoExtHlprStub final : public IStub {
public:
    // When the object does not give ICoExtHlpr, mHelper stays empty and Invoke refuses every
    // request.
    explicit CCoExtHlprStub(IUnknown* object) { object->QueryInterface(IID_ICoExtHlpr, mHelper.OutVoid()); }

    bool Invoke(uint16_t method, CWireReader& in, CWireWriter& out, HRESULT& result) override
    {
        // Slots below 7, IUnknown's and IDispatch's, and slots above Ping are refused; false tells
        // the caller that the request breaks the protocol.
        if (!mHelper || method < eSlot_QueryImageType || method > eSlot_Ping)
            return false;
        // Slot 8, for example, reaches kHandlers[1], MountImage's Serve, which reads the request,
        // calls the object and writes its outputs.
        return kHandlers[method - eSlot_QueryImageType](*mHelper.Get(), in, out, result);
    }

private:
    CComPtr<ICoExtHlpr> mHelper;
};

} // namespace

// Registers, under ICoExtHlpr's IID, how to build a proxy on a channel and a stub around an
// object.
void RegisterCoExtHlprMarshaler()
{
    RegisterInterfaceMarshaler({IID_ICoExtHlpr,
                                [](std::shared_ptr<CChannel> channel, void** object) {
                                    // The proxy is made with no outer object and returned through
                                    // `object` as ICoExtHlpr; the channel moves into it.
                                    return CreateObject<CCoExtHlprProxy>(nullptr, IID_ICoExtHlpr, object,
                                                                         std::move(channel));
                                },
                                [](IUnknown* object) -> std::unique_ptr<IStub> {
                                    // One stub for each object served, holding that object's
                                    // ICoExtHlpr.
                                    return std::make_unique<CCoExtHlprStub>(object);
                                }});
}

} // namespace Qvt
