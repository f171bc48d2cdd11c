// ICoExtHlpr's proxy and stub, method by method in slot order. Each request
// carries the method's inputs in order, each reply its outputs; texts cross
// as UTF-16, pairs as a signed code and an unsigned system error, windows
// and records as 32-bit values. Frames holding a passphrase are wiped after
// use on both sides.
#include "Platform/Com/Marshal.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"

namespace Qvt {
namespace {

using namespace Qvt::Com;
using Win32::E_POINTER;
using Win32::RPC_E_INVALID_DATAPACKET;
using Win32::S_OK;

std::u16string_view View(BSTR text)
{
    return {text ? text : u"", Win32::SysStringLen(text)};
}

BSTR AllocBstr(std::u16string_view text)
{
    return Win32::SysAllocStringLen(text.data(), static_cast<Win32::UINT>(text.size()));
}

void Wipe(std::u16string& text)
{
    volatile char16_t* units = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        units[i] = 0;
}

void Wipe(std::vector<uint8_t>& bytes)
{
    volatile uint8_t* at = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        at[i] = 0;
}

void WritePair(CWireWriter& out, const CErrorState& pair)
{
    out.I32(pair.ErrorCode());
    out.U32(pair.SystemError());
}

CErrorState ReadPair(CWireReader& in)
{
    const int32_t code = in.I32();
    const uint32_t system = in.U32();
    return {code, system};
}

class CCoExtHlprProxy final : public CObject<DispatchSlots<ICoExtHlpr>, IProxyServer> {
public:
    CCoExtHlprProxy(IUnknown* outer, std::shared_ptr<CChannel> channel) : CObject(outer), mChannel(std::move(channel))
    {
    }

    HRESULT QueryImageType(BSTR path, LONG* type, LONG* errorCode) override
    {
        if (!type || !errorCode)
            return E_POINTER;
        CWireWriter request;
        request.String(View(path));
        return Call(eSlot_QueryImageType, request, [&](CWireReader& reply) {
            *type = reply.I32();
            *errorCode = reply.I32();
        });
    }

    HRESULT MountImage(DWORD unitAddress, BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        CWireWriter request;
        request.U32(unitAddress);
        request.String(View(path));
        return CallForPair(eSlot_MountImage, request, pair, window, record);
    }

    HRESULT UnmountImage(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) override
    {
        return UnitCall(eSlot_UnmountImage, unitAddress, pair, window, record);
    }
    HRESULT EjectTray(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) override
    {
        return UnitCall(eSlot_EjectTray, unitAddress, pair, window, record);
    }
    HRESULT InsertTray(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) override
    {
        return UnitCall(eSlot_InsertTray, unitAddress, pair, window, record);
    }

    HRESULT CreateArchive(DWORD* handle, BSTR passphrase, CErrorState* pair) override
    {
        if (!handle || !pair)
            return E_POINTER;
        CWireWriter request;
        request.String(View(passphrase));
        const HRESULT result = Call(eSlot_CreateArchive, request, [&](CWireReader& reply) {
            *handle = reply.U32();
            *pair = ReadPair(reply);
        });
        request.Wipe();
        return result;
    }

    HRESULT AddArchiveMember(DWORD handle, BSTR nameInArchive, BSTR sourcePath, DWORD dosDateTime, DWORD attributes,
                             CErrorState* pair) override
    {
        CWireWriter request;
        request.U32(handle);
        request.String(View(nameInArchive));
        request.String(View(sourcePath));
        request.U32(dosDateTime);
        request.U32(attributes);
        return CallForPair(eSlot_AddArchiveMember, request, pair);
    }

    HRESULT BuildArchive(DWORD handle, BSTR targetPath, BYTE append, CErrorState* pair, DWORD window,
                         DWORD record) override
    {
        CWireWriter request;
        request.U32(handle);
        request.String(View(targetPath));
        request.U8(append);
        return CallForPair(eSlot_BuildArchive, request, pair, window, record);
    }

    HRESULT FreeArchive(DWORD handle, CErrorState* pair) override
    {
        CWireWriter request;
        request.U32(handle);
        return CallForPair(eSlot_FreeArchive, request, pair);
    }

    HRESULT WipeImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return PathCall(eSlot_WipeImage, path, pair, window, record);
    }
    HRESULT RepairImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return PathCall(eSlot_RepairImage, path, pair, window, record);
    }

    HRESULT GetPassphrase(LONG mode, BSTR* text, LONG maximumLength, CErrorState* pair, DWORD window,
                          DWORD record) override
    {
        if (!text || !pair)
            return E_POINTER;
        CWireWriter request;
        request.I32(mode);
        request.String(View(*text));
        request.I32(maximumLength);
        request.U32(window);
        request.U32(record);
        std::u16string entered;
        const HRESULT result = Call(eSlot_GetPassphrase, request, [&](CWireReader& reply) {
            entered = reply.String();
            *pair = ReadPair(reply);
        });
        request.Wipe();
        if (result == S_OK) {
            // The text passed in goes; the one handed back replaces it.
            Win32::SysFreeString(*text);
            *text = AllocBstr(entered);
        }
        Wipe(entered);
        return result;
    }

    HRESULT ShowWaitMessage(LONG mode, BSTR text, CErrorState* pair, DWORD window, DWORD record) override
    {
        if (!pair)
            return E_POINTER;
        CWireWriter request;
        request.I32(mode);
        request.String(View(text));
        WritePair(request, *pair);
        return CallForPair(eSlot_ShowWaitMessage, request, pair, window, record);
    }

    HRESULT Unused() override { return Win32::E_NOTIMPL; }
    pid_t ServerProcessId() override { return mChannel->ServerPid(); }

    HRESULT Ping() override
    {
        CWireWriter request;
        return Call(eSlot_Ping, request, [](CWireReader&) {});
    }

private:
    // Sends the request, reads the outputs of an S_OK reply and checks that
    // nothing is left over. Another HRESULT leaves the outputs alone.
    template <class Outputs>
    HRESULT Call(ECoExtHlprSlot slot, const CWireWriter& request, Outputs outputs)
    {
        std::vector<uint8_t> reply;
        HRESULT result = mChannel->Call(slot, request, reply);
        if (result == S_OK) {
            CWireReader reader(reply);
            outputs(reader);
            if (!reader.Finish())
                result = RPC_E_INVALID_DATAPACKET;
        }
        Wipe(reply);
        return result;
    }

    // A call whose one output is the pair; asynchronous ones add the window
    // and the record to the inputs.
    HRESULT CallForPair(ECoExtHlprSlot slot, CWireWriter& request, CErrorState* pair)
    {
        if (!pair)
            return E_POINTER;
        return Call(slot, request, [&](CWireReader& reply) { *pair = ReadPair(reply); });
    }
    HRESULT CallForPair(ECoExtHlprSlot slot, CWireWriter& request, CErrorState* pair, DWORD window, DWORD record)
    {
        request.U32(window);
        request.U32(record);
        return CallForPair(slot, request, pair);
    }
    HRESULT UnitCall(ECoExtHlprSlot slot, DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record)
    {
        CWireWriter request;
        request.U32(unitAddress);
        return CallForPair(slot, request, pair, window, record);
    }
    HRESULT PathCall(ECoExtHlprSlot slot, BSTR path, CErrorState* pair, DWORD window, DWORD record)
    {
        CWireWriter request;
        request.String(View(path));
        return CallForPair(slot, request, pair, window, record);
    }

    std::shared_ptr<CChannel> mChannel;
};

class CCoExtHlprStub final : public IStub {
public:
    explicit CCoExtHlprStub(IUnknown* object) { object->QueryInterface(IID_ICoExtHlpr, mHelper.OutVoid()); }

    bool Invoke(uint16_t method, CWireReader& in, CWireWriter& out, HRESULT& result) override
    {
        if (!mHelper)
            return false;
        ICoExtHlpr& helper = *mHelper.Get();
        CErrorState pair;
        switch (method) {
        case eSlot_QueryImageType: {
            CBstr path;
            if (!ReadText(in, path))
                return false;
            LONG type = 0;
            LONG code = 0;
            result = helper.QueryImageType(path.Get(), &type, &code);
            out.I32(type);
            out.I32(code);
            return true;
        }
        case eSlot_MountImage: {
            const DWORD unit = in.U32();
            CBstr path;
            DWORD window, record;
            if (!ReadText(in, path) || !ReadTarget(in, window, record))
                return false;
            result = helper.MountImage(unit, path.Get(), &pair, window, record);
            break;
        }
        case eSlot_UnmountImage:
        case eSlot_EjectTray:
        case eSlot_InsertTray: {
            const DWORD unit = in.U32();
            DWORD window, record;
            if (!ReadTarget(in, window, record))
                return false;
            const auto call = method == eSlot_UnmountImage ? &ICoExtHlpr::UnmountImage
                              : method == eSlot_EjectTray  ? &ICoExtHlpr::EjectTray
                                                           : &ICoExtHlpr::InsertTray;
            result = (helper.*call)(unit, &pair, window, record);
            break;
        }
        case eSlot_CreateArchive: {
            CBstr passphrase;
            if (!ReadText(in, passphrase) || !in.Finish())
                return false;
            DWORD handle = 0;
            result = helper.CreateArchive(&handle, passphrase.Get(), &pair);
            out.U32(handle);
            break;
        }
        case eSlot_AddArchiveMember: {
            const DWORD handle = in.U32();
            CBstr name, source;
            if (!ReadText(in, name) || !ReadText(in, source))
                return false;
            const DWORD dosDateTime = in.U32();
            const DWORD attributes = in.U32();
            if (!in.Finish())
                return false;
            result = helper.AddArchiveMember(handle, name.Get(), source.Get(), dosDateTime, attributes, &pair);
            break;
        }
        case eSlot_BuildArchive: {
            const DWORD handle = in.U32();
            CBstr target;
            if (!ReadText(in, target))
                return false;
            const BYTE append = in.U8();
            DWORD window, record;
            if (!ReadTarget(in, window, record))
                return false;
            result = helper.BuildArchive(handle, target.Get(), append, &pair, window, record);
            break;
        }
        case eSlot_FreeArchive: {
            const DWORD handle = in.U32();
            if (!in.Finish())
                return false;
            result = helper.FreeArchive(handle, &pair);
            break;
        }
        case eSlot_WipeImage:
        case eSlot_RepairImage: {
            CBstr path;
            DWORD window, record;
            if (!ReadText(in, path) || !ReadTarget(in, window, record))
                return false;
            result = method == eSlot_WipeImage ? helper.WipeImage(path.Get(), &pair, window, record)
                                               : helper.RepairImage(path.Get(), &pair, window, record);
            break;
        }
        case eSlot_GetPassphrase: {
            const LONG mode = in.I32();
            CBstr text;
            if (!ReadText(in, text))
                return false;
            const LONG maximumLength = in.I32();
            DWORD window, record;
            if (!ReadTarget(in, window, record))
                return false;
            BSTR slot = text.Detach();
            result = helper.GetPassphrase(mode, &slot, maximumLength, &pair, window, record);
            text.Reset(slot);
            out.String(text.View());
            break;
        }
        case eSlot_ShowWaitMessage: {
            const LONG mode = in.I32();
            CBstr text;
            if (!ReadText(in, text))
                return false;
            pair = ReadPair(in);
            DWORD window, record;
            if (!ReadTarget(in, window, record))
                return false;
            result = helper.ShowWaitMessage(mode, text.Get(), &pair, window, record);
            break;
        }
        case eSlot_Unused:
            if (!in.Finish())
                return false;
            result = helper.Unused();
            return true;
        case eSlot_Ping:
            if (!in.Finish())
                return false;
            result = helper.Ping();
            return true;
        default:
            return false;
        }
        WritePair(out, pair);
        return true;
    }

private:
    static bool ReadText(CWireReader& in, CBstr& text)
    {
        std::u16string units = in.String();
        if (in.Failed())
            return false;
        text.Reset(AllocBstr(units));
        Wipe(units);
        return text.Get() != nullptr;
    }
    // The window and record of an asynchronous call, the last inputs.
    static bool ReadTarget(CWireReader& in, DWORD& window, DWORD& record)
    {
        window = in.U32();
        record = in.U32();
        return in.Finish();
    }

    CComPtr<ICoExtHlpr> mHelper;
};

} // namespace

void RegisterCoExtHlprMarshaler()
{
    RegisterInterfaceMarshaler({IID_ICoExtHlpr,
                                [](std::shared_ptr<CChannel> channel, void** object) {
                                    return CreateObject<CCoExtHlprProxy>(nullptr, IID_ICoExtHlpr, object,
                                                                         std::move(channel));
                                },
                                [](IUnknown* object) -> std::unique_ptr<IStub> {
                                    return std::make_unique<CCoExtHlprStub>(object);
                                }});
}

} // namespace Qvt
