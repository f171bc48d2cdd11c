/*
 * The passphrase is copied with its NUL when the object is built, and the member list is deleted
 * when it is destroyed.
 */
#include "Shared/FsArchive/FSImage.h"

#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {

CFSImage::CFSImage(const char* passphrase)
{
    QVT_ASSERT(passphrase);
    const size_t length = std::strlen(passphrase);
    // The length plus its NUL must fit in uint32_t.
    if (length >= UINT32_MAX) {
        SetError(eQvtError_InvalidArgument);
        return;
    }
    const auto size = static_cast<uint32_t>(length + 1);
    if (CErrorState error = mPassphrase.SetSize(size); error.IsError()) {
        SetErrorState(error);
        return;
    }
    std::memcpy(mPassphrase.Data(), passphrase, size);
}

CFSImage::~CFSImage()
{
    // The head is removed and deleted on each pass until the list is empty.
    while (SMemberInfo* member = mMembers.Head())
        delete mMembers.Remove(member);
}

} // namespace Qvt
