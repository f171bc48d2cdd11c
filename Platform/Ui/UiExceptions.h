// The two exceptions of the user-interface class library that non-form code
// raises: one that carries a text for the user, and the silent abort that ends
// an operation without a message (a worker thread reports it as "cancelled").
//
// Header-only and free of Qt, so builders and threads can raise them without
// linking the forms.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Qvt::Ui {

// The class library's exception with a text: whoever catches it at the top of
// an action shows Message() to the user.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : mMessage(std::move(message)) {}

    const std::string& Message() const noexcept { return mMessage; }
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

// The silent abort: derives from Exception as the class library's does, so a
// handler that catches every Exception also stops at it, and one that must
// stay silent catches EAbort first.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

} // namespace Qvt::Ui
