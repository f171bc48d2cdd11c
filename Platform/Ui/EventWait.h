// Waiting on the user-interface thread for something that another thread
// finishes, while the application keeps handling its events: the thread's
// end wakes the wait, nothing polls. The wait also ends when the
// application's loop is told to end, so that its caller can wind its work
// down instead of holding the program open.
#pragma once

#include <atomic>
#include <memory>

class QObject;

namespace Qvt::Ui {

class CEventWait {
public:
    CEventWait();
    ~CEventWait();
    CEventWait(const CEventWait&) = delete;
    CEventWait& operator=(const CEventWait&) = delete;

    // Ends the wait, now or when it begins. Any thread.
    void Wake();
    // On the UI thread: handles events until woken. False when the wait
    // ended because the application is ending.
    bool Run();

private:
    std::atomic<bool> mWoken{false};
    std::unique_ptr<QObject> mContext;
};

} // namespace Qvt::Ui
