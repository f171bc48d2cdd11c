// The bytes of every ICoExtHlpr method's request and reply, as a table: the
// proxy writes the request and reads the reply's outputs, the stub reads the
// request and writes the reply. A helper of another build talks to ours
// through these bytes, so they may not move.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Com/Marshal.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"

namespace Qvt {
namespace {

using namespace Qvt::Com;
using namespace Qvt::Win32;

// The pair every call of the answering helper hands back.
const CErrorState kAnswerPair{eQvtError_InvalidArgument, 0xC1};

// Answers each call with outputs of its own, whatever came in.
class CAnsweringHelper final : public CObject<DispatchSlots<ICoExtHlpr>> {
public:
    explicit CAnsweringHelper(IUnknown* outer) : CObject(outer) {}

    // Writes values a zeroed output could never match, so the proxy test can tell a decoded reply
    // from outputs left alone; on the wire they cross as 01c56d23 and 477dfeff, each a 32-bit
    // value, least significant byte first.
    HRESULT QueryImageType(BSTR, LONG* type, LONG* errorCode) override
    {
        *type = 0x236DC501;
        *errorCode = -99001;
        return S_OK;
    }
    // Each method with an output pair fills it through Answer, so every such reply ends in
    // 7979feff c1000000: the pair's two fields as 32-bit little-endian values, the second being
    // 0xC1.
    HRESULT MountImage(DWORD, BSTR, CErrorState* pair, DWORD, DWORD) override { return Answer(pair); }
    HRESULT UnmountImage(DWORD, CErrorState* pair, DWORD, DWORD) override { return Answer(pair); }
    HRESULT EjectTray(DWORD, CErrorState* pair, DWORD, DWORD) override { return Answer(pair); }
    HRESULT InsertTray(DWORD, CErrorState* pair, DWORD, DWORD) override { return Answer(pair); }
    // The handle is written before the pair, which is why CreateArchive's reply starts with
    // 44332211.
    HRESULT CreateArchive(DWORD* handle, BSTR, CErrorState* pair) override
    {
        *handle = 0x11223344;
        return Answer(pair);
    }
    HRESULT AddArchiveMember(DWORD, BSTR, BSTR, DWORD, DWORD, CErrorState* pair) override { return Answer(pair); }
    HRESULT BuildArchive(DWORD, BSTR, BYTE, CErrorState* pair, DWORD, DWORD) override { return Answer(pair); }
    HRESULT FreeArchive(DWORD, CErrorState* pair) override { return Answer(pair); }
    HRESULT WipeImage(BSTR, CErrorState* pair, DWORD, DWORD) override { return Answer(pair); }
    HRESULT RepairImage(BSTR, CErrorState* pair, DWORD, DWORD) override { return Answer(pair); }
    // `text` is in and out: the caller's string is freed before the new one takes its place, so
    // the caller hands its string over and owns what comes back, which the reply carries as the
    // count 2 followed by d8796b00.
    HRESULT GetPassphrase(LONG, BSTR* text, LONG, CErrorState* pair, DWORD, DWORD) override
    {
        SysFreeString(*text);
        *text = SysAllocString(u"秘k");
        return Answer(pair);
    }
    // Leaves the pair as it arrived, so this method's reply echoes the pair sent in the request,
    // e47cfeff 05000000.
    HRESULT ShowWaitMessage(LONG, BSTR, CErrorState*, DWORD, DWORD) override { return S_OK; }
    // The stub passes this E_NOTIMPL on as the call's result with an empty reply, which the last
    // test checks.
    HRESULT Unused() override { return E_NOTIMPL; }
    HRESULT Ping() override { return S_OK; }

private:
    static HRESULT Answer(CErrorState* pair)
    {
        *pair = kAnswerPair;
        return S_OK;
    }
};

// "01 0a ff" and the like: bytes written two hex digits each, spaces between
// the fields.
std::vector<uint8_t> Bytes(std::string_view hex)
{
    // Every character that is not a hex digit, spaces included, is dropped, then the digits are
    // read in pairs: "01 0a ff" gives {0x01, 0x0a, 0xff}, an empty text gives no bytes, and an odd
    // last digit is ignored.
    std::vector<uint8_t> bytes;
    std::string digits;
    for (const char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> Payload(const CWireWriter& writer)
{
    // A frame with a default header, cut after kWireHeaderSize bytes, leaves only the payload, so
    // stub output compares directly with a table row's reply bytes.
    const std::vector<uint8_t> frame = writer.Frame({});
    return {frame.begin() + kWireHeaderSize, frame.end()};
}

const SInterfaceMarshaler& Marshaler()
{
    // Registration and lookup run once, on first use, through the function-local static's one-time
    // initialisation; the lookup result is dereferenced, so registration must have made
    // IID_ICoExtHlpr known.
    static const SInterfaceMarshaler marshaler = [] {
        RegisterCoExtHlprMarshaler();
        return *FindInterfaceMarshaler(IID_ICoExtHlpr);
    }();
    return marshaler;
}

// One row per method: the slot, the request and reply payloads in the text format Bytes reads,
// without frame headers, and the call made through the proxy.
struct SWireCase {
    const char* name;
    ECoExtHlprSlot slot;
    const char* request;
    const char* reply;
    // Calls the proxy with the arguments the request carries and checks the
    // outputs it makes of the reply.
    std::function<HRESULT(ICoExtHlpr&)> call;
};

// The texts cross as UTF-16LE: "Z:\镜" is 5a00 3a00 5c00 5c95, "秘k" d879 6b00.
const SWireCase kWireCases[] = {
    {"QueryImageType", eSlot_QueryImageType, "04000000 5a003a005c005c95", "01c56d23 477dfeff",
     [](ICoExtHlpr& helper) {
         const CBstr path(SysAllocString(u"Z:\\镜"));
         LONG type = 0, code = 0;
         // Both outputs start at 0, so the expectations below pass only if the proxy copied the
         // helper's values out of the reply.
         const HRESULT result = helper.QueryImageType(path.Get(), &type, &code);
         EXPECT_EQ(type, 0x236DC501);
         EXPECT_EQ(code, -99001);
         return result;
     }},
    {"MountImage", eSlot_MountImage, "03020100 04000000 5a003a005c005c95 20000100 07000000", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         const CBstr path(SysAllocString(u"Z:\\镜"));
         CErrorState pair;
         // 0x00010203 and 0x10020 cross as 03020100 and 20000100. The pair is output only here, so
         // it appears in the reply and not in the request.
         const HRESULT result = helper.MountImage(0x00010203, path.Get(), &pair, 0x10020, 7);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"UnmountImage", eSlot_UnmountImage, "01000000 02000000 03000000", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         CErrorState pair;
         const HRESULT result = helper.UnmountImage(1, &pair, 2, 3);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"EjectTray", eSlot_EjectTray, "04000000 05000000 06000000", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         CErrorState pair;
         const HRESULT result = helper.EjectTray(4, &pair, 5, 6);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"InsertTray", eSlot_InsertTray, "07000000 08000000 ffffffff", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         CErrorState pair;
         // 0xFFFFFFFF crosses as ffffffff, so a DWORD with its top bit set must come through
         // unchanged.
         const HRESULT result = helper.InsertTray(7, &pair, 8, 0xFFFFFFFF);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"CreateArchive", eSlot_CreateArchive, "02000000 7000575b", "44332211 7979feff c1000000",
     [](ICoExtHlpr& helper) {
         const CBstr passphrase(SysAllocString(u"p字"));
         DWORD handle = 0;
         CErrorState pair;
         // The handle is output only: the request holds just the passphrase, count 2 then
         // 7000575b, and the reply opens with the handle.
         const HRESULT result = helper.CreateArchive(&handle, passphrase.Get(), &pair);
         EXPECT_EQ(handle, 0x11223344u);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"AddArchiveMember", eSlot_AddArchiveMember,
     "44332211 03000000 64005c006200 02000000 5a006200 00608e5a 20000000", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         const CBstr name(SysAllocString(u"d\\b")), source(SysAllocString(u"Zb"));
         CErrorState pair;
         // Two strings in a row, each after its own count, 3 for d\b and 2 for Zb; 0x5A8E6000 then
         // crosses as 00608e5a.
         const HRESULT result =
             helper.AddArchiveMember(0x11223344, name.Get(), source.Get(), 0x5A8E6000, 0x20, &pair);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"BuildArchive", eSlot_BuildArchive, "44332211 01000000 7800 01 09000000 0a000000", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         const CBstr target(SysAllocString(u"x"));
         CErrorState pair;
         // The BYTE argument takes one byte on the wire, the 01 between the string and 09000000,
         // with no padding around it.
         const HRESULT result = helper.BuildArchive(0x11223344, target.Get(), 1, &pair, 9, 10);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"FreeArchive", eSlot_FreeArchive, "44332211", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         CErrorState pair;
         const HRESULT result = helper.FreeArchive(0x11223344, &pair);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"WipeImage", eSlot_WipeImage, "04000000 5a003a005c005c95 0b000000 0c000000", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         const CBstr path(SysAllocString(u"Z:\\镜"));
         CErrorState pair;
         const HRESULT result = helper.WipeImage(path.Get(), &pair, 11, 12);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"RepairImage", eSlot_RepairImage, "04000000 5a003a005c005c95 0d000000 0e000000", "7979feff c1000000",
     [](ICoExtHlpr& helper) {
         const CBstr path(SysAllocString(u"Z:\\镜"));
         CErrorState pair;
         const HRESULT result = helper.RepairImage(path.Get(), &pair, 13, 14);
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"GetPassphrase", eSlot_GetPassphrase, "01000000 02000000 69006e00 ff000000 0f000000 10000000",
     "02000000 d8796b00 7979feff c1000000",
     [](ICoExtHlpr& helper) {
         CBstr text(SysAllocString(u"in"));
         // The string is detached into a raw BSTR the call may free and replace, then handed back
         // to CBstr so that whichever string the slot ends with is freed once. In the request it
         // is count 2 then 69006e00, between the LONGs 1 and 255.
         BSTR slot = text.Detach();
         CErrorState pair;
         const HRESULT result = helper.GetPassphrase(1, &slot, 255, &pair, 15, 16);
         text.Reset(slot);
         EXPECT_EQ(text.View(), u"秘k");
         EXPECT_EQ(pair, kAnswerPair);
         return result;
     }},
    {"ShowWaitMessage", eSlot_ShowWaitMessage, "01000000 01000000 f78b e47cfeff 05000000 17000000 18000000",
     "e47cfeff 05000000",
     [](ICoExtHlpr& helper) {
         const CBstr text(SysAllocString(u"请"));
         // For this method the pair goes both ways: it crosses in the request after the text and
         // comes back unchanged, since the helper never writes it.
         CErrorState pair{-99100, 5};
         const HRESULT result = helper.ShowWaitMessage(1, text.Get(), &pair, 0x17, 0x18);
         EXPECT_EQ(pair, CErrorState(-99100, 5));
         return result;
     }},
    {"Ping", eSlot_Ping, "", "", [](ICoExtHlpr& helper) { return helper.Ping(); }},
};

// Lets gtest name a failing case by its method instead of dumping the struct's bytes.
void PrintTo(const SWireCase& wire, std::ostream* os)
{
    *os << wire.name;
}

class CoExtHlprWireTest : public ::testing::TestWithParam<SWireCase> {};

TEST_P(CoExtHlprWireTest, TheStubReadsTheRequestAndWritesTheReply)
{
    const SWireCase& wire = GetParam();
    CComPtr<IUnknown> helper;
    ASSERT_EQ(CreateObject<CAnsweringHelper>(nullptr, IID_IUnknown, helper.OutVoid()), S_OK);
    // The stub wraps the object directly, with no socket: Invoke decodes `in`, calls the object
    // and encodes the outputs into `out`.
    const std::unique_ptr<IStub> stub = Marshaler().makeStub(helper.Get());
    const std::vector<uint8_t> request = Bytes(wire.request);
    CWireReader in(request);
    CWireWriter out;
    HRESULT result = E_FAIL;
    // Invoke's return tells whether the request decoded. The method's HRESULT comes back
    // separately through `result`, seeded with E_FAIL so that a stub that never sets it fails the
    // next check.
    ASSERT_TRUE(stub->Invoke(wire.slot, in, out, result));
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(Payload(out), Bytes(wire.reply));
}

TEST_P(CoExtHlprWireTest, TheProxyWritesTheRequestAndReadsTheReply)
{
    const SWireCase& wire = GetParam();
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so the one send below is one whole frame to the
    // proxy, and one recv later takes exactly the request frame.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const Posix::CUniqueFd server(ends[1]);
    // The reply waits in the socket before the call, so the proxy reads it
    // as the server's answer.
    CWireWriter reply;
    for (const uint8_t byte : Bytes(wire.reply))
        reply.U8(byte);
    // The reply's header carries the slot and S_OK as its status; the payload holds only the
    // outputs.
    const std::vector<uint8_t> replyFrame = reply.Frame({wire.slot, S_OK});
    ASSERT_EQ(::send(server.Get(), replyFrame.data(), replyFrame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(replyFrame.size()));
    CComPtr<ICoExtHlpr> proxy;
    // The channel owns ends[0] for the proxy, while the test keeps ends[1] as the server end.
    ASSERT_EQ(Marshaler().makeProxy(std::make_shared<CChannel>(Posix::CUniqueFd(ends[0]), 0), proxy.OutVoid()), S_OK);

    // The call returns only after sending its request and decoding the reply already queued, so
    // the request now waits at the server end.
    EXPECT_EQ(wire.call(*proxy.Get()), S_OK);

    std::vector<uint8_t> frame(kMaxWireFrame);
    // MSG_DONTWAIT keeps the test from hanging if the proxy sent nothing; recv then returns -1 and
    // the size check fails.
    const ssize_t size = ::recv(server.Get(), frame.data(), frame.size(), MSG_DONTWAIT);
    ASSERT_GE(size, static_cast<ssize_t>(kWireHeaderSize));
    frame.resize(static_cast<size_t>(size));
    std::span<const uint8_t> payload;
    const std::optional<SWireHeader> header = DecodeWireFrame(frame, payload);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->method, wire.slot);
    // The proxy sends a request with status 0 in its header.
    EXPECT_EQ(header->status, 0);
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), Bytes(wire.request));
}

// A request with a byte past its last argument breaks the protocol.
TEST_P(CoExtHlprWireTest, TheStubRefusesARequestWithBytesLeftOver)
{
    const SWireCase& wire = GetParam();
    CComPtr<IUnknown> helper;
    ASSERT_EQ(CreateObject<CAnsweringHelper>(nullptr, IID_IUnknown, helper.OutVoid()), S_OK);
    const std::unique_ptr<IStub> stub = Marshaler().makeStub(helper.Get());
    std::vector<uint8_t> request = Bytes(wire.request);
    // One zero byte past the last argument. For Ping, whose request is empty, that byte is the
    // whole request.
    request.push_back(0);
    CWireReader in(request);
    CWireWriter out;
    HRESULT result = S_OK;
    EXPECT_FALSE(stub->Invoke(wire.slot, in, out, result));
}

// Runs the three tests above once per row of kWireCases, each instance named after its row's
// method.
INSTANTIATE_TEST_SUITE_P(EveryMethod, CoExtHlprWireTest, ::testing::ValuesIn(kWireCases),
                         [](const ::testing::TestParamInfo<SWireCase>& info) { return std::string(info.param.name); });

TEST(CoExtHlprWireSlotTest, TheStubRefusesSlotsOutsideTheInterface)
{
    CComPtr<IUnknown> helper;
    ASSERT_EQ(CreateObject<CAnsweringHelper>(nullptr, IID_IUnknown, helper.OutVoid()), S_OK);
    const std::unique_ptr<IStub> stub = Marshaler().makeStub(helper.Get());
    // Slot 0, slot 6, the slot after Ping and the largest value must all be refused; `<< slot`
    // names any that was not.
    for (const uint16_t slot : {uint16_t{0}, uint16_t{6}, uint16_t{eSlot_Ping + 1}, uint16_t{0xFFFF}}) {
        CWireReader in({});
        CWireWriter out;
        HRESULT result = S_OK;
        EXPECT_FALSE(stub->Invoke(slot, in, out, result)) << slot;
    }
}

// A reply with a byte past its last output breaks the protocol: the caller
// learns it and its outputs stay as they were.
TEST(CoExtHlprWireSlotTest, TheProxyKeepsTheOutputsOfAReplyWithBytesLeftOver)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const Posix::CUniqueFd server(ends[1]);
    CWireWriter reply;
    // GetPassphrase's reply from the table, followed by one extra 00.
    for (const uint8_t byte : Bytes("02000000 d8796b00 7979feff c1000000 00"))
        reply.U8(byte);
    const std::vector<uint8_t> replyFrame = reply.Frame({eSlot_GetPassphrase, S_OK});
    ASSERT_EQ(::send(server.Get(), replyFrame.data(), replyFrame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(replyFrame.size()));
    CComPtr<ICoExtHlpr> proxy;
    ASSERT_EQ(Marshaler().makeProxy(std::make_shared<CChannel>(Posix::CUniqueFd(ends[0]), 0), proxy.OutVoid()), S_OK);

    CBstr text(SysAllocString(u"in"));
    BSTR slot = text.Detach();
    CErrorState pair{1, 2};
    // The proxy rejects the whole reply, so neither output is replaced: the string stays "in" and
    // the pair stays {1, 2}.
    EXPECT_EQ(proxy->GetPassphrase(1, &slot, 255, &pair, 15, 16), RPC_E_INVALID_DATAPACKET);
    text.Reset(slot);
    EXPECT_EQ(text.View(), u"in");
    EXPECT_EQ(pair, CErrorState(1, 2));
}

// The proxy answers the unused slot itself; the stub answers what the
// object does.
TEST(CoExtHlprWireSlotTest, TheUnusedSlotAnswersNotImplemented)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const Posix::CUniqueFd server(ends[1]);
    CComPtr<ICoExtHlpr> proxy;
    ASSERT_EQ(Marshaler().makeProxy(std::make_shared<CChannel>(Posix::CUniqueFd(ends[0]), 0), proxy.OutVoid()), S_OK);
    // The proxy answers this slot without using the channel.
    EXPECT_EQ(proxy->Unused(), E_NOTIMPL);
    uint8_t byte = 0;
    // With MSG_DONTWAIT, recv returns -1 at once when nothing is queued, which shows that no
    // request went out.
    EXPECT_LT(::recv(server.Get(), &byte, 1, MSG_DONTWAIT), 0) << "nothing was sent";

    CComPtr<IUnknown> helper;
    ASSERT_EQ(CreateObject<CAnsweringHelper>(nullptr, IID_IUnknown, helper.OutVoid()), S_OK);
    const std::unique_ptr<IStub> stub = Marshaler().makeStub(helper.Get());
    CWireReader in({});
    CWireWriter out;
    HRESULT result = S_OK;
    // The stub does call the object: Invoke succeeds, `result` carries the object's E_NOTIMPL, and
    // there are no outputs to write.
    EXPECT_TRUE(stub->Invoke(eSlot_Unused, in, out, result));
    EXPECT_EQ(result, E_NOTIMPL);
    EXPECT_TRUE(Payload(out).empty());
}

} // namespace
} // namespace Qvt
