// Programming errors: QVT_ASSERT names the failed expression, the source file
// and the line, then stops the program. It is on in every build.
//
// Tests may install a handler that throws instead of aborting, so that
// preconditions can be checked without death tests.
#pragma once

namespace Qvt {

using AssertHandler = void (*)(const char* expression, const char* file, int line);

// Installs a handler for failed assertions and returns the previous one; null
// restores the default (report to stderr and abort). A handler that returns
// falls back to the default.
AssertHandler SetAssertHandler(AssertHandler handler);

[[noreturn]] void AssertFailed(const char* expression, const char* file, int line);

} // namespace Qvt

#define QVT_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::Qvt::AssertFailed(#expr, __FILE__, __LINE__))
