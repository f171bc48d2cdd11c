/*
 * Creates the library's factories in table order when the helper is constructed and destroys them
 * in reverse order when it goes away. The helper keeps the table as a span and holds the error
 * state of the first create that fails.
 */
#include "QvtCoreDLL/DLLInitHelper.h"

#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/ImageFactory.h"

using namespace Qvt;

// The table is static constexpr, so the span handed to the helper stays valid for the whole life
// of the program.
std::span<const SCoreFactory> CoreFactories()
{
    static constexpr SCoreFactory factories[] = {
        {"platform", &CCommonImpFactoryWin32::CreateInstance, &CCommonImpFactoryWin32::DestroyInstance},
        {"cipher", &CCipherFactory::CreateInstance, &CCipherFactory::DestroyInstance},
        {"compress", &CCompressFactory::CreateInstance, &CCompressFactory::DestroyInstance},
        {"image stream", &CImageFactory::CreateInstance, &CImageFactory::DestroyInstance},
    };
    return factories;
}

CDLLInitHelper::CDLLInitHelper(std::span<const SCoreFactory> factories) : mFactories(factories)
{
    ClearError();
    for (size_t made = 0; made < mFactories.size(); ++made) {
        // Each create's result becomes the helper's error state, so a success clears it again and
        // only a failure stops the loop.
        SetErrorState(mFactories[made].create());
        if (IsError()) {
            // Example: if "compress" fails, made is 2, so "cipher" and then "platform" are
            // destroyed. The factory that failed is not destroyed.
            while (made-- > 0)
                mFactories[made].destroy();
            return;
        }
    }
}

CDLLInitHelper::~CDLLInitHelper()
{
    // Walks the table backwards, so the first factory created is the last one destroyed.
    for (size_t i = mFactories.size(); i-- > 0;)
        mFactories[i].destroy();
}
