// The holder of one device mount info. Its import reads a MountInfoBlob of
// any kind: it learns the kind from the device record and makes the class
// that reads the rest. Export, size, validation and clearing pass to the
// held mount info. Creators attach their own mount info to store it and
// detach it again; readers import into a holder and detach what it made.
#pragma once

#include <cstdint>

#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtInfoBase.h"

namespace Qvt {

// A new, empty mount info of an image kind; null when memory runs out. Each
// build supplies its own: user mode in QvtMountInfoKinds.cpp, the driver its
// variant whose CD record leaves the compress index in the control file.
CQvtDeviceMountInfo* NewDeviceMountInfo(uint32_t deviceType);

class CQvtMountInfo : public CQvtInfoBase {
public:
    CQvtMountInfo() = default;
    // Deletes an attached mount info.
    ~CQvtMountInfo() override;

    bool MountInfoIsAttached() const { return mDeviceMountInfo != nullptr; }
    CQvtDeviceMountInfo* DeviceMountInfo() const { return mDeviceMountInfo; }

    // Takes ownership; the holder must be empty.
    void AttachMountInfo(CQvtDeviceMountInfo* deviceMountInfo);
    // Gives the held mount info back to the caller; the holder is empty.
    CQvtDeviceMountInfo* DetachMountInfo();

    // Before the control file's mount-info header is written with its
    // payload at `payloadPosition`: a compressed CD image records where its
    // index set (the payload's last record) will lie in the file. Other
    // mount infos stay as they are.
    void SetCompressIndexLocation(uint32_t payloadPosition);

protected:
    // Picks the class by the device record's type; a failed import leaves
    // the holder empty.
    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

private:
    CQvtDeviceMountInfo* mDeviceMountInfo = nullptr;
};

} // namespace Qvt
