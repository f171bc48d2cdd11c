/*
 * Keeps the assertion handler in an atomic and reports failures: the handler runs first, and if it
 * returns, the failure goes to stderr and the program aborts.
 */
#include "Base/QvtAssert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Qvt {
namespace {
std::atomic<AssertHandler> gHandler{nullptr};
}

AssertHandler SetAssertHandler(AssertHandler handler)
{
    return gHandler.exchange(handler);
}

void AssertFailed(const char* expression, const char* file, int line)
{
    if (AssertHandler handler = gHandler.load())
        handler(expression, file, line);
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace Qvt
