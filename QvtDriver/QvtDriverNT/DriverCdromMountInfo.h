// The driver's mount info of a file CD-ROM image. Its 48-byte CD record is
// the user-mode one, but a compressed image's index set is not read from the
// blob nor written to it: the driver loads it from the control file when it
// opens the image's files (LoadCompressIndex), and keeps whether that load
// succeeded, so that a failed load is tried again at the next open. The
// holder's import makes this class for every CD blob the driver reads.
#pragma once

#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt {

class CQvtDriverCdromMountInfo final : public CQvtFileCdromMountInfo {
public:
    CQvtDriverCdromMountInfo() : CQvtFileCdromMountInfo(kIndexInControlFile) {}

    // Whether the compress index set holds what the control file records.
    bool CompressIndexLoaded() const { return mCompressIndexLoaded; }
    void SetCompressIndexLoaded(bool loaded) { mCompressIndexLoaded = loaded; }

protected:
    void DoClear() override
    {
        CQvtFileCdromMountInfo::DoClear();
        mCompressIndexLoaded = false;
    }

private:
    bool mCompressIndexLoaded = false;
};

} // namespace Qvt
