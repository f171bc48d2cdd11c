// The application's exception box: what the class library did with an
// exception that escaped an event handler. Nothing may cross Qt's event loop,
// so every slot and message handler of a form runs guarded: an escaping
// error's text is shown in a message box with the error icon under the
// application's title, and the loop goes on. The silent abort shows nothing.
//
// Texts: a Ui::Exception's message, a CComboError's or an out-of-memory's
// text from the code table, any other std::exception's what(), else the
// table's text for an unknown error.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace Qvt::Ui {

// The text the box shows for `error`; empty for the silent abort.
std::string ExceptionText(const std::exception_ptr& error);

// Shows the box for `error`, also when its text is empty (nothing for the
// silent abort or without an application). The caption is the application's title, its name
// (QCoreApplication::applicationName).
void ShowException(const std::exception_ptr& error);

// Runs `work`, showing whatever escapes it; true when it ran to its end.
bool RunGuarded(const std::function<void()>& work);

// `handler` wrapped so that nothing escapes it, for a slot: what escapes is
// shown and the call returns.
template <typename Handler>
auto Guarded(Handler handler)
{
    return [handler = std::move(handler)](auto&&... arguments) {
        try {
            handler(std::forward<decltype(arguments)>(arguments)...);
        } catch (...) {
            ShowException(std::current_exception());
        }
    };
}

} // namespace Qvt::Ui
