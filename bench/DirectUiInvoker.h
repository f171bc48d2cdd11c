// The user-interface side of a creator run in a benchmark: the benchmark's
// thread serves as the user-interface thread, calls run where they are made
// (the reports only count), and the wait ends when the worker wakes it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt::bench {

class CDirectInvoker final : public IUiInvoker {
public:
    void Synchronize(const std::function<void()>& call) override { call(); }
    std::unique_ptr<IUiWait> NewWait() override { return std::make_unique<CWait>(); }

private:
    class CWait final : public IUiWait {
    public:
        void Wake() override
        {
            std::lock_guard lock(mMutex);
            mWoken = true;
            mChanged.notify_all();
        }
        void Run(const std::function<void()>&) override
        {
            std::unique_lock lock(mMutex);
            mChanged.wait(lock, [this] { return mWoken; });
        }

    private:
        std::mutex mMutex;
        std::condition_variable mChanged;
        bool mWoken = false;
    };
};

} // namespace Qvt::bench
