/*
 * Tests the in-process object base: reference counts that balance under many threads and hold one
 * module lock, QueryInterface that answers only listed interfaces under one identity, aggregation
 * of a TestCalc inside COuter, error info kept per thread, and BSTR length and UTF-8 handling.
 * COuter must call Aggregate after it is created, because the inner needs the outer's unknown, and
 * its FindInterface then delegates to the inner for what the outer itself does not answer.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/tests/TestCalc.h"

namespace Qvt::Com::test {
namespace {

// An outer object that aggregates a TestCalc: it hands out the inner's
// ITestCalc as its own, while its IUnknown stays the identity.
inline constexpr IID IID_ITestOuter{0x3F1B9C30, 0x6A10, 0x4E55, {0x9B, 0x07, 0x21, 0x44, 0xD0, 0x5E, 0x77, 0x10}};
// kIid ties the interface type to IID_ITestOuter.
struct ITestOuter : IUnknown {
    static constexpr const IID& kIid = IID_ITestOuter;
    virtual ULONG InnerCount() = 0;

protected:
    // A protected destructor means the object cannot be deleted through an ITestOuter pointer,
    // only through Release.
    ~ITestOuter() = default;
};

class COuter final : public CObject<ITestOuter> {
public:
    explicit COuter(IUnknown* outer) : CObject(outer) {}
    ~COuter() override { mInner.Reset(); }

    // Asks the inner for IID_IUnknown, the only interface an aggregated object may be created
    // with; any other IID is refused, as the test below checks.
    HRESULT Aggregate()
    {
        CComPtr<IClassFactory> factory;
        if (const HRESULT result = CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid()); FAILED(result))
            return result;
        return factory->CreateInstance(InnerUnknown(), IID_IUnknown, mInner.OutVoid());
    }
    // AddRef then Release returns the count as it was: for example 1 becomes 2, and Release
    // returns 1.
    ULONG InnerCount() override
    {
        mInner->AddRef();
        return mInner->Release();
    }

protected:
    // The outer's own interfaces come first, then the inner's; before Aggregate there is no inner,
    // so only the outer's own interfaces are found.
    void* FindInterface(REFIID iid) override
    {
        if (void* own = CObject::FindInterface(iid))
            return own;
        void* inner = nullptr;
        // The inner's interface comes counted on the outer: give that back.
        if (mInner && SUCCEEDED(mInner->QueryInterface(iid, &inner))) {
            static_cast<IUnknown*>(inner)->Release();
            return inner;
        }
        return nullptr;
    }

private:
    CComPtr<IUnknown> mInner;
};

TEST(ObjectTest, CountsFromEightThreadsBalance)
{
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid()), S_OK);
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, calc.OutVoid()), S_OK);
    // Taken while the object is alive, so the final check can measure the lock that this object
    // holds.
    const ULONG locks = ModuleLockCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each round adds and removes two references: one from AddRef and one from the
            // IUnknown query.
            for (int i = 0; i < 20000; ++i) {
                calc->AddRef();
                void* again = nullptr;
                calc->QueryInterface(IID_IUnknown, &again);
                static_cast<IUnknown*>(again)->Release();
                calc->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    calc->AddRef();
    // After 320000 balanced rounds, only the test's own reference remains.
    EXPECT_EQ(calc->Release(), 1u);
    calc.Reset();
    // Releasing the last reference must free exactly one module lock.
    EXPECT_EQ(ModuleLockCount(), locks - 1);
}

TEST(ObjectTest, QueryInterfaceAnswersListedInterfacesOnly)
{
    CComPtr<ITestCalc> calc;
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, calc.OutVoid()), S_OK);
    // A non-null start value shows that the refusal writes nullptr.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(calc->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(calc->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
    // One identity: IUnknown through any interface is the same pointer.
    CComPtr<IUnknown> first, second;
    ASSERT_EQ(calc->QueryInterface(IID_IUnknown, first.OutVoid()), S_OK);
    ASSERT_EQ(first->QueryInterface(IID_IUnknown, second.OutVoid()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
}

TEST(ObjectTest, AggregatedObjectCountsOnItsOuter)
{
    CComPtr<IUnknown> outerUnknown;
    ASSERT_EQ(CreateObject<COuter>(nullptr, IID_IUnknown, outerUnknown.OutVoid()), S_OK);
    CComPtr<ITestOuter> outer;
    ASSERT_EQ(outerUnknown->QueryInterface(IID_ITestOuter, outer.OutVoid()), S_OK);
    // Aggregation has to follow creation, since the inner is created against this object's
    // unknown.
    ASSERT_EQ(static_cast<COuter*>(outer.Get())->Aggregate(), S_OK);

    // The inner's interface, asked through the outer; its IUnknown is the
    // outer's and its counts go there.
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(outerUnknown->QueryInterface(IID_ITestCalc, calc.OutVoid()), S_OK);
    LONG sum = 0;
    EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    CComPtr<IUnknown> identity;
    ASSERT_EQ(calc->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
    EXPECT_EQ(identity.Get(), outerUnknown.Get());
    CComPtr<ITestOuter> back;
    // The outer's interface is reachable through the inner's, because the inner delegates its
    // queries to the outer.
    EXPECT_EQ(calc->QueryInterface(IID_ITestOuter, back.OutVoid()), S_OK);
    EXPECT_EQ(outer->InnerCount(), 1u) << "only the outer holds the inner";

    // Asking for anything but IUnknown with an outer is refused.
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid()), S_OK);
    void* refused = nullptr;
    EXPECT_EQ(factory->CreateInstance(outerUnknown.Get(), IID_ITestCalc, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
}

TEST(ObjectTest, ErrorInfoBelongsToItsThread)
{
    // Each call sets error info on the calling thread through a fresh object.
    const auto fail = [](const char16_t* text) {
        CComPtr<IClassFactory> factory;
        CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid());
        CComPtr<ITestCalc> calc;
        factory->CreateInstance(nullptr, IID_ITestCalc, calc.OutVoid());
        CBstr bstr(SysAllocString(text));
        return calc->Fail(bstr.Get());
    };
    EXPECT_EQ(fail(u"main"), E_FAIL);
    // The other thread reads back only its own text, so the main thread's record stays in place.
    std::thread([&] {
        EXPECT_EQ(fail(u"other"), E_FAIL);
        CComPtr<IErrorInfo> info;
        ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
        CBstr text;
        info->GetDescription(text.Out());
        EXPECT_EQ(text.View(), u"other");
    }).join();
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
    CBstr text;
    info->GetDescription(text.Out());
    EXPECT_EQ(text.View(), u"main");
    // Taken out: the thread has none now.
    EXPECT_EQ(GetErrorInfo(0, info.Out()), S_FALSE);
    EXPECT_FALSE(info);
}

TEST(ObjectTest, BstrKeepsItsLengthAndConvertsUtf8)
{
    CBstr empty(SysAllocStringLen(nullptr, 0));
    EXPECT_EQ(SysStringLen(empty.Get()), 0u);
    // A null BSTR counts as length 0.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    const char16_t withZero[] = {u'a', 0, u'b'};
    CBstr inner(SysAllocStringLen(withZero, 3));
    // The embedded zero is kept: 3 units take 6 bytes.
    EXPECT_EQ(SysStringByteLen(inner.Get()), 6u);
    // A terminating zero follows the stored length.
    EXPECT_EQ(inner.Get()[3], 0);

    // Chinese, an emoji (a surrogate pair), and back.
    const std::string text = "镜像 \xF0\x9F\x94\x91 ok";
    CBstr converted(AllocBstrFromUtf8(text));
    ASSERT_TRUE(converted.Get());
    // Counted in UTF-16 units: 2 for the Chinese, 1 space, 2 for the surrogate pair, 1 space and 2
    // for "ok", 8 in all.
    EXPECT_EQ(SysStringLen(converted.Get()), 8u);
    std::string back;
    ASSERT_TRUE(Utf8FromUtf16(converted.View(), back));
    EXPECT_EQ(back, text);
    // Input that is not valid UTF-8 gives no BSTR.
    EXPECT_FALSE(AllocBstrFromUtf8("\xC0\x80"));
    EXPECT_FALSE(Utf8FromUtf16(u"\xD800", back));
    // A lone low surrogate is invalid UTF-16 too.
    EXPECT_FALSE(IsValidUtf16(std::u16string(1, u'\xDC00')));
}

} // namespace
} // namespace Qvt::Com::test
