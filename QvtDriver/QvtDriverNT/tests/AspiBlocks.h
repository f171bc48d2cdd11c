// ASPI request blocks as a caller fills them for the driver's ASPI layer:
// the adapter inquiry, the device type, the disk information and the SCSI
// pass-through, each with only its command's fields set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Base/LittleEndian.h"
#include "Shared/DriverAPI/AspiSrb.h"

namespace Qvt::test {

inline std::vector<uint8_t> HaInquiry(uint8_t adapter)
{
    std::vector<uint8_t> block(AspiHaInquiry::kSize, 0);
    block[AspiSrbHeader::kCommand] = SC_HA_INQUIRY;
    block[AspiSrbHeader::kAdapter] = adapter;
    return block;
}

inline std::vector<uint8_t> DeviceType(uint8_t adapter, uint8_t target, uint8_t lun = 0)
{
    std::vector<uint8_t> block(AspiDeviceType::kSize, 0);
    block[AspiSrbHeader::kCommand] = SC_GET_DEV_TYPE;
    block[AspiSrbHeader::kAdapter] = adapter;
    block[AspiDeviceType::kTarget] = target;
    block[AspiDeviceType::kLun] = lun;
    return block;
}

inline std::vector<uint8_t> DiskInfo(uint8_t adapter, uint8_t target)
{
    std::vector<uint8_t> block(AspiDiskInfo::kSize, 0);
    block[AspiSrbHeader::kCommand] = SC_GET_DISK_INFO;
    block[AspiSrbHeader::kAdapter] = adapter;
    block[AspiDiskInfo::kTarget] = target;
    return block;
}

// SC_EXEC_SCSI_CMD of `cdb` with `flags`, its data buffer the token
// `buffer` of `length` bytes, and room for `senseLength` sense bytes.
inline std::vector<uint8_t> Exec(uint8_t adapter, uint8_t target, uint8_t flags, const std::vector<uint8_t>& cdb,
                                 uint32_t buffer, uint32_t length, uint8_t senseLength = 14)
{
    std::vector<uint8_t> block(AspiExecScsi::kSize, 0);
    block[AspiSrbHeader::kCommand] = SC_EXEC_SCSI_CMD;
    block[AspiSrbHeader::kAdapter] = adapter;
    block[AspiSrbHeader::kFlags] = flags;
    block[AspiExecScsi::kTarget] = target;
    StoreLE32(block.data() + AspiExecScsi::kBufferLength, length);
    StoreLE32(block.data() + AspiExecScsi::kBufferPointer, buffer);
    block[AspiExecScsi::kSenseLength] = senseLength;
    block[AspiExecScsi::kCdbLength] = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block.begin() + AspiExecScsi::kCdb);
    return block;
}

} // namespace Qvt::test
