// The main header, first in every control file: what kind of image this is,
// its name, how many data files it has, its cipher and mode, the IV of the
// image key, and its size. Names are stored as code page 936 bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "Shared/Image/QvtHeader.h"

namespace Qvt {

// The main header's layout, offsets from the header's start.
struct OnDiskMainHeader {
    static constexpr uint32_t kVersion = 32;       // u8: 1 or 2, written as 2
    static constexpr uint32_t kVersionMinor = 33;  // u8: written as 0
    static constexpr uint32_t kDeviceType = 36;
    static constexpr uint32_t kCreationTime = 40;  // seconds since 1970, UTC
    static constexpr uint32_t kImageName = 44;     // char[128], NUL-terminated
    static constexpr uint32_t kDataFileCount = 172;
    static constexpr uint32_t kCipherAlgorithm = 176;
    static constexpr uint32_t kCipherMode = 180;
    static constexpr uint32_t kKeyIV = 184;        // 16 bytes
    static constexpr uint32_t kFileSystemType = 200;
    static constexpr uint32_t kImageSize = 208;    // u64
    static constexpr uint32_t kSize = 256;

    static constexpr uint32_t kImageNameField = 128;
    static constexpr uint32_t kKeyIVSize = 16;
};
static_assert(OnDiskMainHeader::kImageName + OnDiskMainHeader::kImageNameField ==
              OnDiskMainHeader::kDataFileCount);
static_assert(OnDiskMainHeader::kImageSize + 8 + 40 == OnDiskMainHeader::kSize);

// Format versions: what this code writes, and the oldest it reads.
inline constexpr uint8_t kMainHeaderVersion = 2;
inline constexpr uint8_t kOldestMainHeaderVersion = 1;

// An image name keeps at most this many bytes before its NUL, never ending
// inside a double-byte character.
inline constexpr uint32_t kMaxImageNameLength = 126;

class CQvtMainHeader : public CQvtHeader {
public:
    // After the base checks: the main header's type and fixed size (-99938),
    // then its version: above 2 -99937 (a newer format), 0 -99936.
    CErrorState Validate() const override;

    // A new main header of version 2. The device type must be one of the
    // three image kinds; the name is cut to 126 bytes; `keyIV` is 16 bytes
    // (zeros for an image without a cipher). -99998 when memory runs out.
    CErrorState Fill(uint32_t deviceType, const char* imageName, uint32_t dataFileCount,
                     uint32_t cipherAlgorithm, uint32_t cipherMode, const uint8_t* keyIV,
                     uint32_t fileSystemType, uint64_t imageSize, uint32_t creationTime);

    // The fields of a read or filled header.
    uint8_t Version() const;
    uint32_t DeviceType() const { return U32(OnDiskMainHeader::kDeviceType); }
    uint32_t CreationTime() const { return U32(OnDiskMainHeader::kCreationTime); }
    // The name up to its NUL, at most the field's 128 bytes.
    std::string_view ImageName() const;
    uint32_t DataFileCount() const { return U32(OnDiskMainHeader::kDataFileCount); }
    uint32_t CipherAlgorithm() const { return U32(OnDiskMainHeader::kCipherAlgorithm); }
    uint32_t CipherMode() const { return U32(OnDiskMainHeader::kCipherMode); }
    const uint8_t* KeyIV() const { return Bytes() + OnDiskMainHeader::kKeyIV; }
    uint32_t FileSystemType() const { return U32(OnDiskMainHeader::kFileSystemType); }
    uint64_t ImageSize() const { return U64(OnDiskMainHeader::kImageSize); }

    // Each overwrites its field in memory; the CRC follows at the next write.
    void SetCreationTime(uint32_t creationTime);
    // At most 126 bytes of the name and a NUL; the rest of the field zeroed.
    void SetImageName(const char* imageName);
    void SetDataFileCount(uint32_t dataFileCount);
    void SetCipherAlgorithm(uint32_t cipherAlgorithm);
    void SetCipherMode(uint32_t cipherMode);
    void SetFileSystemType(uint32_t fileSystemType);
    void SetImageSize(uint64_t imageSize);
};

} // namespace Qvt
