/*
 * Builds, checks and reads the fixed 256-byte main header on top of the generic header bytes. Fill
 * starts the header with Begin and then writes each field through the same setters a caller may
 * use later. The getters read straight from the held bytes at the OnDiskMainHeader offsets.
 * Validate checks the generic header first, and only then the main header's type, size and
 * version.
 */
#include "Shared/Image/QvtMainHeader.h"

#include <cstring>

#include "Base/QvtAssert.h"
#include "Platform/Text/Cp936.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt {

CErrorState CQvtMainHeader::Validate() const
{
    if (CErrorState error = CQvtHeader::Validate(); error.IsError())
        return error;
    // A stated length under 256 would leave later fields outside the header, so this check comes
    // before any field is read, the version below included.
    if (HeaderType() != QVT_MAIN_HEADER_TYPE || TotalLength() < OnDiskMainHeader::kSize)
        return CErrorState(eQvtError_HeaderMalformed);
    // A version of 3 or more is a newer format and 0 an unknown one, so only 1 and 2 pass.
    if (Version() > kMainHeaderVersion)
        return CErrorState(eQvtError_NewerFormat);
    if (Version() < kOldestMainHeaderVersion)
        return CErrorState(eQvtError_UnknownFormat);
    return {};
}

CErrorState CQvtMainHeader::Fill(uint32_t deviceType, const char* imageName, uint32_t dataFileCount,
                                 uint32_t cipherAlgorithm, uint32_t cipherMode,
                                 const uint8_t* keyIV, uint32_t fileSystemType, uint64_t imageSize,
                                 uint32_t creationTime)
{
    QVT_ASSERT(IsImageType(deviceType));
    QVT_ASSERT(keyIV);
    if (CErrorState error = Begin(QVT_MAIN_HEADER_TYPE, OnDiskMainHeader::kSize); error.IsError())
        return error;
    Bytes()[OnDiskMainHeader::kVersion] = kMainHeaderVersion;
    Bytes()[OnDiskMainHeader::kVersionMinor] = 0;
    PutU32(OnDiskMainHeader::kDeviceType, deviceType);
    SetCreationTime(creationTime);
    SetImageName(imageName);
    SetDataFileCount(dataFileCount);
    SetCipherAlgorithm(cipherAlgorithm);
    SetCipherMode(cipherMode);
    // keyIV must hold at least 16 bytes, and all 16 are copied as given.
    std::memcpy(Bytes() + OnDiskMainHeader::kKeyIV, keyIV, OnDiskMainHeader::kKeyIVSize);
    SetFileSystemType(fileSystemType);
    SetImageSize(imageSize);
    return {};
}

uint8_t CQvtMainHeader::Version() const
{
    QVT_ASSERT(BytesHeld() >= OnDiskMainHeader::kSize);
    return Bytes()[OnDiskMainHeader::kVersion];
}

std::string_view CQvtMainHeader::ImageName() const
{
    QVT_ASSERT(BytesHeld() >= OnDiskMainHeader::kSize);
    const char* field = reinterpret_cast<const char*>(Bytes() + OnDiskMainHeader::kImageName);
    const std::string_view whole(field, OnDiskMainHeader::kImageNameField);
    // If the field has no NUL, the view spans all 128 bytes.
    return whole.substr(0, whole.find('\0'));
}

void CQvtMainHeader::SetCreationTime(uint32_t creationTime)
{
    PutU32(OnDiskMainHeader::kCreationTime, creationTime);
}

void CQvtMainHeader::SetImageName(const char* imageName)
{
    QVT_ASSERT(BytesHeld() >= OnDiskMainHeader::kSize);
    uint8_t* field = Bytes() + OnDiskMainHeader::kImageName;
    // Zeroing the whole field first leaves a null name empty and clears any old tail. Since at
    // most 126 bytes are copied, bytes 126 and 127 always stay 0. A 200-byte name keeps at most
    // its first 126 bytes, and fewer if the cut would split a double-byte character.
    std::memset(field, 0, OnDiskMainHeader::kImageNameField);
    if (imageName == nullptr)
        return;
    const std::string_view name(imageName);
    std::memcpy(field, name.data(), Text::Cp936PrefixLength(name, kMaxImageNameLength));
}

void CQvtMainHeader::SetDataFileCount(uint32_t dataFileCount)
{
    PutU32(OnDiskMainHeader::kDataFileCount, dataFileCount);
}

void CQvtMainHeader::SetCipherAlgorithm(uint32_t cipherAlgorithm)
{
    PutU32(OnDiskMainHeader::kCipherAlgorithm, cipherAlgorithm);
}

void CQvtMainHeader::SetCipherMode(uint32_t cipherMode)
{
    PutU32(OnDiskMainHeader::kCipherMode, cipherMode);
}

void CQvtMainHeader::SetFileSystemType(uint32_t fileSystemType)
{
    PutU32(OnDiskMainHeader::kFileSystemType, fileSystemType);
}

void CQvtMainHeader::SetImageSize(uint64_t imageSize)
{
    PutU64(OnDiskMainHeader::kImageSize, imageSize);
}

} // namespace Qvt
