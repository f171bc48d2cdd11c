/*
 * Provides the test class for CLSID_TestCalc: CTestCalc does the work, CTestCalcProxy turns each
 * ITestCalc call into a method slot and argument fields sent over a CChannel, and CTestCalcStub
 * reads those fields back on the serving side and calls the object. RegisterTestCalcMarshaler
 * registers the proxy and stub makers for IID_ITestCalc, and CreateTestCalcFactory hands out a
 * class factory for the real object. Proxy and stub must agree on slots and field order. Add sends
 * two I32 and gets one back. Echo sends a string and gets one back, and Fail sends only a string.
 * Wait sends a U32, and ServerPid sends nothing and gets a U32.
 */
#include "Platform/Com/tests/TestCalc.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "Platform/Com/ErrorInfo.h"

namespace Qvt::Com::test {
namespace {

class CTestCalc final : public CObject<ITestCalc> {
public:
    explicit CTestCalc(IUnknown* outer) : CObject(outer) {}

    HRESULT Add(LONG a, LONG b, LONG* sum) override
    {
        *sum = a + b;
        return S_OK;
    }
    HRESULT Echo(BSTR text, BSTR* echoed) override
    {
        *echoed = SysAllocStringLen(text, SysStringLen(text));
        return S_OK;
    }
    HRESULT Wait(DWORD milliseconds) override
    {
        // Sleeps on the calling thread, holding the call open for the whole time.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return S_OK;
    }
    HRESULT ServerPid(DWORD* pid) override
    {
        *pid = static_cast<DWORD>(::getpid());
        return S_OK;
    }
    // Records the text as the thread's error info, then fails with E_FAIL.
    HRESULT Fail(BSTR text) override
    {
        CComPtr<ICreateErrorInfo> record;
        CreateErrorInfo(record.Out());
        record->SetDescription(text);
        CComPtr<IErrorInfo> info;
        record->QueryInterface(IID_IErrorInfo, info.OutVoid());
        SetErrorInfo(0, info.Get());
        return E_FAIL;
    }
};

// Slots after IUnknown's three.
enum : uint16_t { kAdd = 3, kEcho, kWait, kServerPid, kFail };

class CTestCalcProxy final : public CObject<ITestCalc> {
public:
    CTestCalcProxy(IUnknown* outer, std::shared_ptr<CChannel> channel) : CObject(outer), mChannel(std::move(channel))
    {
    }

    HRESULT Add(LONG a, LONG b, LONG* sum) override
    {
        CWireWriter request;
        request.I32(a);
        request.I32(b);
        // The sum is written only if the channel call succeeded.
        return Call(kAdd, request, [&](CWireReader& reply) { *sum = reply.I32(); });
    }
    HRESULT Echo(BSTR text, BSTR* echoed) override
    {
        CWireWriter request;
        // A null BSTR is sent as an empty string.
        request.String({text ? text : u"", SysStringLen(text)});
        return Call(kEcho, request, [&](CWireReader& reply) {
            const std::u16string back = reply.String();
            *echoed = SysAllocStringLen(back.data(), static_cast<UINT>(back.size()));
        });
    }
    HRESULT Wait(DWORD milliseconds) override
    {
        CWireWriter request;
        request.U32(milliseconds);
        return Call(kWait, request, [](CWireReader&) {});
    }
    HRESULT ServerPid(DWORD* pid) override
    {
        return Call(kServerPid, CWireWriter(), [&](CWireReader& reply) { *pid = reply.U32(); });
    }
    HRESULT Fail(BSTR text) override
    {
        CWireWriter request;
        request.String({text ? text : u"", SysStringLen(text)});
        return Call(kFail, request, [](CWireReader&) {});
    }

private:
    // A failed channel call is returned as it is, without reading outputs. Otherwise outputs are
    // read from the reply, and when Finish reports a mismatch the call answers
    // RPC_E_INVALID_DATAPACKET.
    template <class Outputs>
    HRESULT Call(uint16_t method, const CWireWriter& request, Outputs outputs)
    {
        std::vector<uint8_t> reply;
        const HRESULT result = mChannel->Call(method, request, reply);
        if (FAILED(result))
            return result;
        CWireReader reader(reply);
        outputs(reader);
        return reader.Finish() ? result : RPC_E_INVALID_DATAPACKET;
    }

    std::shared_ptr<CChannel> mChannel;
};

class CTestCalcStub final : public IStub {
public:
    explicit CTestCalcStub(IUnknown* object)
    {
        // The stub works through ITestCalc, whatever interface it was handed.
        object->QueryInterface(IID_ITestCalc, mCalc.OutVoid());
    }

    // Returns false for an unknown slot or unreadable arguments. True means result and out hold
    // the answer.
    bool Invoke(uint16_t method, CWireReader& in, CWireWriter& out, HRESULT& result) override
    {
        switch (method) {
        case kAdd: {
            const LONG a = in.I32();
            const LONG b = in.I32();
            LONG sum = 0;
            // Both arguments are read before the check, so a short request fails here without
            // calling the object.
            if (in.Failed())
                return false;
            result = mCalc->Add(a, b, &sum);
            out.I32(sum);
            return true;
        }
        case kEcho:
        case kFail: {
            // Echo and Fail share the string decoding, then split on the slot.
            const std::u16string text = in.String();
            if (in.Failed())
                return false;
            CBstr bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
            if (method == kFail) {
                result = mCalc->Fail(bstr.Get());
                return true;
            }
            CBstr echoed;
            result = mCalc->Echo(bstr.Get(), echoed.Out());
            // Only Echo sends a string back; Fail sends nothing but its result.
            out.String(echoed.View());
            return true;
        }
        case kWait: {
            const DWORD milliseconds = in.U32();
            if (in.Failed())
                return false;
            result = mCalc->Wait(milliseconds);
            return true;
        }
        case kServerPid: {
            DWORD pid = 0;
            result = mCalc->ServerPid(&pid);
            out.U32(pid);
            return true;
        }
        default:
            // An unknown slot is refused.
            return false;
        }
    }

private:
    CComPtr<ITestCalc> mCalc;
};

} // namespace

void RegisterTestCalcMarshaler()
{
    RegisterInterfaceMarshaler({IID_ITestCalc,
                                [](std::shared_ptr<CChannel> channel, void** object) {
                                    // Each proxy is created with no outer and keeps the channel.
                                    return CreateObject<CTestCalcProxy>(nullptr, IID_ITestCalc, object,
                                                                        std::move(channel));
                                },
                                [](IUnknown* object) -> std::unique_ptr<IStub> {
                                    return std::make_unique<CTestCalcStub>(object);
                                }});
}

// The factory creates CTestCalc objects.
HRESULT CreateTestCalcFactory(REFIID iid, void** object)
{
    return CreateObject<CClassFactory<CTestCalc>>(nullptr, iid, object);
}

} // namespace Qvt::Com::test
