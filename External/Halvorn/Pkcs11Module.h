// A PKCS#11 module loaded by path and initialised once for all sessions
// that use it: the last one to let go finalises and unloads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <p11-kit/pkcs11.h>

namespace Halvorn {

class CPkcs11Module {
public:
    // The module at `modulePath` (code page 936, Windows syntax), loaded and
    // initialised, or the one already in use at that path. 0, kNoModule or
    // kNotModule.
    static int32_t Acquire(const char* modulePath, std::shared_ptr<CPkcs11Module>& module);

    ~CPkcs11Module();
    CPkcs11Module(const CPkcs11Module&) = delete;
    CPkcs11Module& operator=(const CPkcs11Module&) = delete;

    CK_FUNCTION_LIST* operator->() const { return mFunctions; }

private:
    CPkcs11Module() = default;

    std::string mHostPath;
    void* mLibrary = nullptr;
    CK_FUNCTION_LIST* mFunctions = nullptr;
    bool mInitialized = false; // by us, so we finalise it
};

} // namespace Halvorn
