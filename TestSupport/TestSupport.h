// Helpers shared by the unit tests.
#pragma once

#include <stdexcept>
#include <string>

namespace Qvt::test {

// What a failed QVT_ASSERT throws while a ScopedThrowingAsserts is alive.
struct AssertionFailure : std::runtime_error {
    AssertionFailure(const std::string& what, std::string expr)
        : std::runtime_error(what), expression(std::move(expr)) {}
    std::string expression;
};

// Makes QVT_ASSERT throw AssertionFailure instead of aborting, for the life
// of the object.
class ScopedThrowingAsserts {
public:
    ScopedThrowingAsserts();
    ~ScopedThrowingAsserts();
    ScopedThrowingAsserts(const ScopedThrowingAsserts&) = delete;
    ScopedThrowingAsserts& operator=(const ScopedThrowingAsserts&) = delete;

private:
    void (*mPrevious)(const char*, const char*, int);
};

// The current test's state root (the value of QVT_ROOT).
std::string StateRootPath();

} // namespace Qvt::test
