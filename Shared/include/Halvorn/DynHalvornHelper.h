// The holder that a host program owns and passes to every core operation
// that may need the public-key library: the library's path, the binding
// (made on first use), the open session and the host's callback object.
// Destroying it closes a session left open.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "Shared/include/Halvorn/DynHalvorn.h"
#include "Shared/include/Halvorn/DynHalvornCallback.h"

class CDynHalvornHelper {
public:
    CDynHalvornHelper() = default;
    ~CDynHalvornHelper()
    {
        if (mSession != 0) {
            if (CDynHalvorn* binding = GetBinding())
                CDynHalvorn::Call(binding->HalvornCloseSession, mSession);
            mSession = 0;
        }
        if (mOwnsBinding)
            delete mBinding;
        mBinding = nullptr;
        mOwnsBinding = false;
    }
    CDynHalvornHelper(const CDynHalvornHelper&) = delete;
    CDynHalvornHelper& operator=(const CDynHalvornHelper&) = delete;

    // The library's path (code page 936, Windows syntax): the installation
    // folder plus "Halvorn.dll". Set before the first call.
    void SetLibraryPath(std::string path) { mLibraryPath = std::move(path); }
    const std::string& LibraryPath() const { return mLibraryPath; }

    void SetCallback(IDynHalvornCallback* callback) { mCallback = callback; }
    IDynHalvornCallback* Callback() const { return mCallback; }

    // The binding, made from the library path on first use; null only when
    // memory ran out.
    CDynHalvorn* GetBinding()
    {
        if (mBinding == nullptr) {
            mBinding = new (std::nothrow) CDynHalvorn(mLibraryPath.c_str());
            mOwnsBinding = mBinding != nullptr;
        }
        return mBinding;
    }

    // The open session; without one the callback searches first. May still
    // be 0 (no callback, a failed or cancelled search: the search's answer
    // is kept, SearchAnswer).
    uint32_t GetSession()
    {
        if (mSession == 0 && mCallback != nullptr)
            mSearchAnswer = mCallback->RefreshSession(this);
        return mSession;
    }
    // The library's answer to the last search GetSession ran (0 before any).
    int32_t SearchAnswer() const { return mSearchAnswer; }

    // Where the library stores a new session.
    uint32_t* SessionSlot() { return &mSession; }
    bool HasSession() const { return mSession != 0; }

private:
    bool mOwnsBinding = false;
    std::string mLibraryPath;
    CDynHalvorn* mBinding = nullptr;
    uint32_t mSession = 0;
    int32_t mSearchAnswer = 0;
    IDynHalvornCallback* mCallback = nullptr;
};
