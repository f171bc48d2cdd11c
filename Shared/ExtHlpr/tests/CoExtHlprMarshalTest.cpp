// Every ICoExtHlpr method through its proxy, a socket and its stub to an
// object that records what arrived and answers outputs of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/LocalServer.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"

namespace Qvt {
namespace {

using namespace Qvt::Com;
using namespace Qvt::Win32;

// A null BSTR is read as an empty text, so a null that crossed and an empty text are recorded
// alike.
std::string Utf8(BSTR text)
{
    std::string utf8;
    Utf8FromUtf16({text ? text : u"", SysStringLen(text)}, utf8);
    return utf8;
}

// Records each call, arguments included, as one line in calls and answers with outputs of its own,
// so the test checks both directions; it never posts a completion message.
class CRecordingHelper final : public CObject<DispatchSlots<ICoExtHlpr>> {
public:
    explicit CRecordingHelper(IUnknown* outer) : CObject(outer) {}

    // Only the serving thread appends; the test reads the vector after joining that thread, which
    // puts the reads after every append.
    static inline std::vector<std::string> calls; // the serving thread's, read after it ends

    // Distinct non-zero values show that both Out arguments come back.
    HRESULT QueryImageType(BSTR path, LONG* type, LONG* errorCode) override
    {
        Note("type " + Utf8(path));
        *type = 0x236DC501;
        *errorCode = -99001;
        return S_OK;
    }
    HRESULT MountImage(DWORD unit, BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Async("mount " + std::to_string(unit) + " " + Utf8(path), pair, window, record);
    }
    HRESULT UnmountImage(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Async("unmount " + std::to_string(unit), pair, window, record);
    }
    HRESULT EjectTray(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Async("eject " + std::to_string(unit), pair, window, record);
    }
    HRESULT InsertTray(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Async("insert " + std::to_string(unit), pair, window, record);
    }
    // 77 is the handle the later archive calls pass back in.
    HRESULT CreateArchive(DWORD* handle, BSTR passphrase, CErrorState* pair) override
    {
        Note("create " + Utf8(passphrase));
        *handle = 77;
        *pair = {};
        return S_OK;
    }
    HRESULT AddArchiveMember(DWORD handle, BSTR name, BSTR source, DWORD dosDateTime, DWORD attributes,
                             CErrorState* pair) override
    {
        // The non-zero code it answers shows that an Out pair carries a real value, not just
        // zeros.
        Note("add " + std::to_string(handle) + " " + Utf8(name) + " " + Utf8(source) + " " +
             std::to_string(dosDateTime) + " " + std::to_string(attributes));
        *pair = {-99975, 0};
        return S_OK;
    }
    HRESULT BuildArchive(DWORD handle, BSTR target, BYTE append, CErrorState* pair, DWORD window,
                         DWORD record) override
    {
        // `append` is a BYTE and is recorded as its number.
        return Async("build " + std::to_string(handle) + " " + Utf8(target) + " " + std::to_string(append), pair,
                     window, record);
    }
    HRESULT FreeArchive(DWORD handle, CErrorState* pair) override
    {
        Note("free " + std::to_string(handle));
        *pair = {};
        return S_OK;
    }
    HRESULT WipeImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Async("wipe " + Utf8(path), pair, window, record);
    }
    HRESULT RepairImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Async("repair " + Utf8(path), pair, window, record);
    }
    // Records the text it was given, then replaces it: mode 0 hands back null, which crosses as an
    // empty text, and mode 1 hands back a non-ASCII text the test reads back.
    HRESULT GetPassphrase(LONG mode, BSTR* text, LONG maximumLength, CErrorState* pair, DWORD window,
                          DWORD record) override
    {
        Note("passphrase " + std::to_string(mode) + " [" + Utf8(*text) + "] " + std::to_string(maximumLength) + " " +
             std::to_string(window) + " " + std::to_string(record));
        // The stub passes the text by address, so the old text is freed before the new one is set.
        SysFreeString(*text);
        *text = mode == 1 ? AllocBstrFromUtf8("秘密 \xF0\x9F\x94\x91") : nullptr;
        *pair = {};
        return S_OK;
    }
    // Leaves the pair untouched; since the pair is InOut, the pair the proxy sent comes back
    // unchanged, and its code is recorded.
    HRESULT ShowWaitMessage(LONG mode, BSTR text, CErrorState* pair, DWORD window, DWORD record) override
    {
        Note("wait " + std::to_string(mode) + " " + Utf8(text) + " " + std::to_string(pair->ErrorCode()) + " " +
             std::to_string(window) + " " + std::to_string(record));
        return S_OK; // the pair stays as it came
    }
    // Never reached through the proxy, which answers this slot without sending.
    HRESULT Unused() override { return E_NOTIMPL; }
    // Records nothing, so Ping leaves no line in calls.
    HRESULT Ping() override { return S_OK; }

private:
    static void Note(std::string call) { calls.push_back(std::move(call)); }
    // Stands for an accepted asynchronous call: records the window and record after ' -> ' and
    // answers a zero pair with S_OK.
    static HRESULT Async(std::string call, CErrorState* pair, DWORD window, DWORD record)
    {
        Note(call + " -> " + std::to_string(window) + "/" + std::to_string(record));
        *pair = {};
        return S_OK;
    }
};

// Serves the recording helper on a thread of this process until stopped.
class CServingThread {
public:
    // Both ends run in this process, so one registration of the marshaler covers the proxy and the
    // stub; calls is cleared so earlier tests leave no lines.
    CServingThread()
    {
        RegisterCoExtHlprMarshaler();
        CRecordingHelper::calls.clear();
        // The eventfd lets the destructor wake the thread's poll.
        mStop = ::eventfd(0, EFD_CLOEXEC);
        // The constructor waits for ServeLocalClass's answer, so the test connects only after the
        // class is served.
        std::promise<HRESULT> started;
        std::future<HRESULT> result = started.get_future();
        // `started` is a constructor local captured by reference; the thread uses it only up to
        // set_value, which comes before the constructor can return.
        mThread = std::thread([this, &started] {
            CComPtr<IClassFactory> factory;
            CreateObject<CClassFactory<CRecordingHelper>>(nullptr, IID_IClassFactory, factory.OutVoid());
            started.set_value(ServeLocalClass(CLSID_CoExtHlpr, factory.Get()));
            for (;;) {
                // Waits with no time-out for either client work or the stop signal.
                pollfd ready[2] = {{LocalServerWakeFd(), POLLIN, 0}, {mStop, POLLIN, 0}};
                ::poll(ready, 2, -1);
                // The stop is checked first, so once it is signalled no more clients are served.
                if (ready[1].revents)
                    break;
                ServeLocalClients();
            }
            // The class is withdrawn on the thread that served it.
            StopServingLocalClass(CLSID_CoExtHlpr);
        });
        EXPECT_EQ(result.get(), S_OK);
    }
    ~CServingThread()
    {
        // An eventfd write takes an 8-byte count; adding 1 makes the fd readable and wakes the
        // poll.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(mStop, &one, sizeof one);
        mThread.join();
        ::close(mStop);
    }

private:
    // -1 until the constructor opens the eventfd.
    int mStop = -1;
    std::thread mThread;
};

TEST(CoExtHlprMarshalTest, EveryMethodCrossesWithItsArgumentsAndOutputs)
{
    std::vector<std::string> calls;
    {
        // The server lives in this inner scope, so its destructor has joined the serving thread
        // before calls is read.
        CServingThread server;
        CComPtr<ICoExtHlpr> helper;
        ASSERT_EQ(ConnectLocalObject(CLSID_CoExtHlpr, IID_ICoExtHlpr, helper.OutVoid()), S_OK);
        const CBstr image(AllocBstrFromUtf8("Z:\\镜像\\a.qvt"));
        // Starts non-zero so that the zero pair written from MountImage's reply shows.
        CErrorState pair{1, 1};
        LONG type = 0, code = 0;
        EXPECT_EQ(helper->QueryImageType(image.Get(), &type, &code), S_OK);
        EXPECT_EQ(type, 0x236DC501);
        EXPECT_EQ(code, -99001);
        // 0x00010203 and 0x10020 are recorded in decimal as 66051 and 65568.
        EXPECT_EQ(helper->MountImage(0x00010203, image.Get(), &pair, 0x10020, 7), S_OK);
        EXPECT_EQ(pair, CErrorState());
        EXPECT_EQ(helper->UnmountImage(1, &pair, 2, 3), S_OK);
        EXPECT_EQ(helper->EjectTray(4, &pair, 5, 6), S_OK);
        // The largest record, 0xFFFFFFFF, must cross unsigned and is recorded as 4294967295.
        EXPECT_EQ(helper->InsertTray(7, &pair, 8, 0xFFFFFFFF), S_OK);
        DWORD handle = 0;
        const CBstr passphrase(AllocBstrFromUtf8("pass 字"));
        EXPECT_EQ(helper->CreateArchive(&handle, passphrase.Get(), &pair), S_OK);
        EXPECT_EQ(handle, 77u);
        const CBstr name(AllocBstrFromUtf8("dir\\b.txt")), source(AllocBstrFromUtf8("Z:\\tmp\\b.txt"));
        // In the record, 0x5A8E6000 becomes 1519280128 and 0x20 becomes 32.
        EXPECT_EQ(helper->AddArchiveMember(handle, name.Get(), source.Get(), 0x5A8E6000, 0x20, &pair), S_OK);
        EXPECT_EQ(pair, CErrorState(-99975, 0));
        const CBstr target(AllocBstrFromUtf8("Z:\\tmp\\x.exe"));
        EXPECT_EQ(helper->BuildArchive(handle, target.Get(), 1, &pair, 9, 10), S_OK);
        EXPECT_EQ(helper->FreeArchive(handle, &pair), S_OK);
        EXPECT_EQ(helper->WipeImage(image.Get(), &pair, 11, 12), S_OK);
        EXPECT_EQ(helper->RepairImage(image.Get(), &pair, 13, 14), S_OK);
        // The text moves into a raw slot because GetPassphrase frees the text given and puts the
        // one received in its place; Reset then hands the result back to CBstr to free.
        CBstr text(AllocBstrFromUtf8(""));
        BSTR slot = text.Detach();
        // Mode 0 sends the empty text and gets null back as an empty text; mode 1 then sends that
        // text and receives the helper's.
        EXPECT_EQ(helper->GetPassphrase(0, &slot, 255, &pair, 15, 16), S_OK);
        EXPECT_EQ(helper->GetPassphrase(1, &slot, 255, &pair, 15, 16), S_OK);
        text.Reset(slot);
        EXPECT_EQ(Utf8(text.Get()), "秘密 \xF0\x9F\x94\x91");
        // A non-zero pair, which mode 1 must return exactly as given.
        CErrorState work{-99100, 5};
        const CBstr busy(AllocBstrFromUtf8("请稍候"));
        EXPECT_EQ(helper->ShowWaitMessage(1, busy.Get(), &work, 0, 0), S_OK);
        EXPECT_EQ(work, CErrorState(-99100, 5)) << "mode 1 hands back the pair it was given";
        // Answered by the proxy itself, so no line is recorded for it.
        EXPECT_EQ(helper->Unused(), E_NOTIMPL);
        EXPECT_EQ(helper->Ping(), S_OK);
        // Releases the proxy before the server stops.
        helper.Reset();
    }
    // Copied only after the serving thread has been joined.
    calls = CRecordingHelper::calls;
    // One line for each call that reached the helper, in order; Unused and Ping add none.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "type Z:\\镜像\\a.qvt",
                         "mount 66051 Z:\\镜像\\a.qvt -> 65568/7",
                         "unmount 1 -> 2/3",
                         "eject 4 -> 5/6",
                         "insert 7 -> 8/4294967295",
                         "create pass 字",
                         "add 77 dir\\b.txt Z:\\tmp\\b.txt 1519280128 32",
                         "build 77 Z:\\tmp\\x.exe 1 -> 9/10",
                         "free 77",
                         "wipe Z:\\镜像\\a.qvt -> 11/12",
                         "repair Z:\\镜像\\a.qvt -> 13/14",
                         "passphrase 0 [] 255 15 16",
                         "passphrase 1 [] 255 15 16",
                         "wait 1 请稍候 -99100 0 0",
                     }));
}

} // namespace
} // namespace Qvt
