/*
 * Checks CErrorState, the pair of a program code and a system error. It covers which predicates
 * each combination of the two words sets, that KeepFirstError keeps only the first failure it is
 * given, and that CComboError carries a pair out of a callback as an exception. It also checks the
 * QVT_ASSERT message and the throwing handler the other tests use.
 */
#include "Base/ErrorState.h"

#include <gtest/gtest.h>

#include "Base/QvtAssert.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

TEST(ErrorState, PredicatesOverTheWordCombinations)
{
    struct Case {
        CErrorState pair;
        bool isError, haveQvtError, isCancel;
    };
    // A system error alone counts as an error but not as a program error, and Cancelled stays a
    // cancel even with a system error attached.
    const Case cases[] = {
        {{0, 0}, false, false, false},
        {{0, 5}, true, false, false},
        {{eQvtError_Cancelled, 0}, true, true, true},
        {{eQvtError_Cancelled, 5}, true, true, true},
        {{eQvtError_OutOfMemory, 0}, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pair.ErrorCode() << "/" << c.pair.SystemError());
        EXPECT_EQ(c.pair.IsError(), c.isError);
        EXPECT_EQ(c.pair.IsntError(), !c.isError);
        EXPECT_EQ(c.pair.HaveQvtError(), c.haveQvtError);
        EXPECT_EQ(c.pair.IsCancelError(), c.isCancel);
    }
}

TEST(ErrorState, KeepFirstErrorRecordsTheEarliestFailure)
{
    CErrorState state;
    // An empty pair is no failure, so it leaves the state clean for the real first error.
    state.KeepFirstError({});
    EXPECT_TRUE(state.IsntError());
    state.KeepFirstError({eQvtError_FileOpen, 2});
    // Later failures are dropped, so FileOpen with 2 stays.
    state.KeepFirstError({eQvtError_OutOfMemory, 0});
    EXPECT_EQ(state, CErrorState(eQvtError_FileOpen, 2));
}

// A callback that cannot return a pair throws it; the caller catches it back.
CErrorState RunCallback(void (*callback)())
{
    try {
        callback();
    } catch (const CComboError& e) {
        return e.ErrorState();
    }
    // No throw gives the empty pair, which reads as no error.
    return {};
}

TEST(ComboError, CarriesThePairAcrossACallback)
{
    const CErrorState result = RunCallback([] { throw CComboError(eQvtError_FileWrite, 112); });
    EXPECT_EQ(result, CErrorState(eQvtError_FileWrite, 112));
    EXPECT_TRUE(RunCallback([] {}).IsntError());
}

TEST(QvtAssertDeathTest, NamesExpressionFileAndLine)
{
    // The default handler ends the process, so the message is matched in the child's output; the
    // plus is escaped for the regular expression.
    EXPECT_DEATH(QVT_ASSERT(1 + 1 == 3), "Assertion failed: 1 \\+ 1 == 3, file .*ErrorStateTest\\.cpp, line [0-9]+");
}

TEST(QvtAssert, ThrowingHandlerReportsTheExpression)
{
    // While this lives, a failed assertion throws AssertionFailure holding the expression text
    // instead of ending the process.
    test::ScopedThrowingAsserts asserts;
    try {
        QVT_ASSERT(sizeof(int) == 0);
        FAIL() << "no throw";
    } catch (const test::AssertionFailure& e) {
        EXPECT_EQ(e.expression, "sizeof(int) == 0");
    }
}

} // namespace
} // namespace Qvt
