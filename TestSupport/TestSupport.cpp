/*
 * Swaps in a throwing assertion handler for a scope, then puts back the previous one. It also
 * reads the test's state root.
 */
#include "TestSupport/TestSupport.h"

#include <cstdlib>

#include "Base/QvtAssert.h"

namespace Qvt::test {
namespace {
[[noreturn]] void ThrowingHandler(const char* expression, const char* file, int line)
{
    throw AssertionFailure(std::string("assertion failed: ") + expression + " at " + file + ":" +
                               std::to_string(line),
                           expression);
}
} // namespace

ScopedThrowingAsserts::ScopedThrowingAsserts() : mPrevious(SetAssertHandler(&ThrowingHandler)) {}

ScopedThrowingAsserts::~ScopedThrowingAsserts()
{
    SetAssertHandler(mPrevious);
}

std::string StateRootPath()
{
    const char* root = std::getenv("QVT_ROOT");
    // Empty when QVT_ROOT is unset, as outside a test run by the shared main.
    return root ? root : "";
}

} // namespace Qvt::test
