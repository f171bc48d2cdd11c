// The signals that ask a program to end (SIGTERM, SIGINT from Ctrl-C,
// SIGHUP when its terminal goes), turned into a call on the user-interface
// thread from the event loop, so that the program ends as its user would
// end it and cleans up on the way.
#pragma once

#include <functional>
#include <memory>

namespace Qvt::Ui {

class CEndSignals {
public:
    // While the object lives, each of the signals runs `onEnd` on the
    // calling (UI) thread once the event loop gets to it. One at a time.
    explicit CEndSignals(std::function<void()> onEnd);
    ~CEndSignals();
    CEndSignals(const CEndSignals&) = delete;
    CEndSignals& operator=(const CEndSignals&) = delete;

private:
    class CImp;
    std::unique_ptr<CImp> mImp;
};

} // namespace Qvt::Ui
