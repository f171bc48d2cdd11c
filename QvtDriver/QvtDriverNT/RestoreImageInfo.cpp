// A unit's saved image record brought back at driver start: the chain is
// rebuilt from "ImageInfo" without key material and without its files,
// which open at the unit's first request (OpenDeferredImage) with the
// requester's rights or, for the host's own requests, the owner's saved in
// "ImageOwner".
#include "QvtDriver/QvtDriverNT/CountedString.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/ImageOwner.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/RegistryStore.h"

namespace Qvt {

CErrorState CQvtLogicalUnit::RestoreImageInfo()
{
    CQvtCountedString path;
    CErrorState error = UnitKeyPath(path);
    if (error.IsError())
        return error;
    CQvtRegistryStore store(path.View());
    if (store.IsError())
        return store.ErrorState();
    CArray<uint8_t, 1> blob;
    uint32_t length = 0;
    if (error = store.LoadBlob(u"ImageInfo", blob, length); error.IsError())
        return error;
    CQvtMedium* medium = nullptr;
    if (error = OpenImageChain(nullptr, 0, blob.Data(), length, &medium, true); error.IsError())
        return error;

    // A missing or damaged owner record leaves the image to its clients'
    // requests: the host's own ones then fail as an unreadable file does.
    SQvtImageOwner owner;
    CArray<uint8_t, 1> record;
    uint32_t recordLength = 0;
    if (store.LoadBlob(u"ImageOwner", record, recordLength).IsntError())
        static_cast<void>(ImportImageOwner(record.Data(), recordLength, owner));
    medium->SetImageOwner(owner);

    if (error = AttachMedium(medium, true); error.IsError()) {
        delete medium;
        return error;
    }
    SetDeferredOpen(true);
    return {};
}

} // namespace Qvt
