#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "Shared/Image/CdAddress.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtMountInfo.h"

namespace Qvt {
namespace {

// ---- ISO 9660 files ----------------------------------------------------------

constexpr uint32_t kCookedSectorSize = 2048;
constexpr uint32_t kRawSectorSize = 2352;
// The primary volume descriptor lies in sector 16.
constexpr uint32_t kDescriptorSector = 16;

// A raw sector: the sync pattern, the header (address and mode byte), and
// for mode 2 two copies of the 4-byte sub-header before the user data.
constexpr uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint32_t kRawModeByte = 15;
constexpr uint32_t kRawMode1UserData = 16;
constexpr uint32_t kRawSubHeader = 16;
constexpr uint32_t kRawSubHeaderCopy = 20;
constexpr uint32_t kRawSubHeaderSize = 4;
constexpr uint32_t kRawSubModeByte = 18;
constexpr uint8_t kSubModeForm2 = 0x20;
constexpr uint32_t kRawMode2UserData = 24;

// Type 1, "CD001", version 1.
constexpr uint8_t kPrimaryDescriptorSignature[7] = {0x01, 'C', 'D', '0', '0', '1', 0x01};

// How much of the file's start and of sector 16 the analysis reads.
constexpr uint32_t kHeadLength = 16;
constexpr uint32_t kDescriptorProbeLength = 32;
static_assert(kRawMode2UserData + sizeof kPrimaryDescriptorSignature <= kDescriptorProbeLength);

// The track's mode word: the sector type in bits 0-2 (READ CD's
// expected-sector-type codes), and the parts of the raw sector each stored
// sector holds.
enum : uint16_t {
    kTypeMode1 = 2,
    kTypeMode2Formless = 3,
    kTypeMode2Form1 = 4,
    kTypeMode2Form2 = 5,
    kPartSync = 0x08,
    kPartHeader = 0x10,
    kPartSubHeader = 0x20,
    kPartUserData = 0x40,
    kPartEdc = 0x80,
    kPartIntermediate = 0x100,
    kPartEcc = 0x200,
};
constexpr uint16_t kCookedTrack = kPartUserData | kTypeMode1;
constexpr uint16_t kRawMode1Track =
    kPartSync | kPartHeader | kPartUserData | kPartEdc | kPartIntermediate | kPartEcc | kTypeMode1;
constexpr uint16_t kRawForm1Track =
    kPartSync | kPartHeader | kPartSubHeader | kPartUserData | kPartEdc | kPartEcc | kTypeMode2Form1;
constexpr uint16_t kRawForm2Track = kPartSync | kPartHeader | kPartSubHeader | kPartUserData | kPartEdc | kTypeMode2Form2;
// Sub-header copies that differ leave the form open: the sector is taken
// as formless mode 2.
constexpr uint16_t kRawFormlessTrack = kPartSync | kPartHeader | kPartUserData | kTypeMode2Formless;
static_assert(kCookedTrack == 66 && kCookedTrack == CQvtEntity::kModeMode1UserData);
static_assert(kRawMode1Track == 986 && kRawForm1Track == 764 && kRawForm2Track == 253 && kRawFormlessTrack == 91);

constexpr CErrorState kNotAnIsoImage{eQvtError_UnknownFormat};

// A CipherKeyExport: the context's key buffer and IV.
constexpr uint32_t kKeyExportSize = 144;

// What the first sectors tell: the sector size, the track's mode word, and
// where in the probe of sector 16 the volume descriptor must start (none to
// check when `hasDescriptor` is clear).
struct SIsoLayout {
    uint32_t sectorSize = kCookedSectorSize;
    uint16_t trackMode = kCookedTrack;
    bool hasDescriptor = true;
    uint32_t descriptorOffset = 0;
};

bool IsSyncPattern(const uint8_t* bytes)
{
    return std::memcmp(bytes, kSyncPattern, sizeof kSyncPattern) == 0;
}

// From the file's first 16 bytes: cooked sectors, or raw sectors of mode 1
// or 2 (whose form sector 16 decides).
CErrorState ReadSectorKind(CFile& file, SIsoLayout& layout)
{
    uint8_t head[kHeadLength];
    uint32_t moved = 0;
    if (CErrorState error = file.Read(head, 0, sizeof head, &moved); error.IsError())
        return error;
    if (moved < sizeof head)
        return kNotAnIsoImage;
    if (!IsSyncPattern(head))
        return {};
    layout.sectorSize = kRawSectorSize;
    switch (head[kRawModeByte]) {
    case 1:
        layout.trackMode = kRawMode1Track;
        layout.descriptorOffset = kRawMode1UserData;
        return {};
    case 2:
        layout.trackMode = kRawFormlessTrack;
        return {};
    default:
        return kNotAnIsoImage;
    }
}

// Sector 16: a raw sector's sync pattern and mode-2 form, and the primary
// volume descriptor where the layout expects one.
CErrorState CheckDescriptorSector(CFile& file, SIsoLayout& layout)
{
    uint8_t probe[kDescriptorProbeLength];
    uint32_t moved = 0;
    if (CErrorState error = file.Read(probe, uint64_t{kDescriptorSector} * layout.sectorSize, sizeof probe, &moved);
        error.IsError())
        return CErrorState(eQvtError_UnknownFormat, error.SystemError());
    if (moved < sizeof probe)
        return kNotAnIsoImage;

    if (layout.sectorSize == kRawSectorSize) {
        if (!IsSyncPattern(probe))
            return kNotAnIsoImage;
        if (layout.trackMode == kRawFormlessTrack) {
            if (std::memcmp(probe + kRawSubHeader, probe + kRawSubHeaderCopy, kRawSubHeaderSize) != 0) {
                layout.hasDescriptor = false;
            } else if (probe[kRawSubModeByte] & kSubModeForm2) {
                layout.trackMode = kRawForm2Track;
                layout.hasDescriptor = false;
            } else {
                layout.trackMode = kRawForm1Track;
                layout.descriptorOffset = kRawMode2UserData;
            }
        }
    }
    if (layout.hasDescriptor && std::memcmp(probe + layout.descriptorOffset, kPrimaryDescriptorSignature,
                                            sizeof kPrimaryDescriptorSignature) != 0)
        return kNotAnIsoImage;
    return {};
}

// Appends an entry for `point` to the session, on a data track (ADR 1,
// control 4). The pointer is good until the session's next entry.
CErrorState AddEntry(CQvtSession& session, uint8_t point, CQvtEntity*& entry)
{
    if (CErrorState error = session.AddEntity(&entry); error.IsError())
        return error;
    entry->SetAdrControl(0x14);
    entry->SetPoint(point);
    return {};
}

} // namespace

CErrorState AddDvdMarkerBeyondCd(CQvtFileCdromMountInfo& cdrom, uint32_t sectorCount)
{
    if (sectorCount <= kLargestCdSectorCount || cdrom.DVDMountInfo() != nullptr)
        return {};
    CQvtInfoStub* dvd = nullptr;
    CErrorState error = cdrom.CreateDVDMountInfo(&dvd);
    QVT_ASSERT(error.IsError() || dvd != nullptr);
    return error;
}

CErrorState AddSingleTrackSession(CQvtSessionSet& sessions, uint16_t bytesPerSector, uint16_t trackMode,
                                  uint32_t sectorCount)
{
    CQvtSession* session = nullptr;
    if (CErrorState error = sessions.AddSession(&session); error.IsError())
        return error;
    session->SetEndSector(sectorCount);
    session->SetSubchannelPosition(CQvtSession::kNoSubchannel);

    CQvtEntity* entry = nullptr;
    uint8_t minute = 0, second = 0, frame = 0;
    for (const uint8_t point : {CQvtEntity::kPointFirstTrack, CQvtEntity::kPointLastTrack}) {
        if (CErrorState error = AddEntry(*session, point, entry); error.IsError())
            return error;
        entry->SetPMsf(1, 0, 0); // track 1
    }
    if (CErrorState error = AddEntry(*session, CQvtEntity::kPointLeadOut, entry); error.IsError())
        return error;
    // Beyond the addresses a CD has, every count gives 00:00:00.
    LbaToMsf(static_cast<int32_t>(std::min<uint32_t>(sectorCount, INT32_MAX)), &minute, &second, &frame);
    entry->SetPMsf(minute, second, frame);

    if (CErrorState error = AddEntry(*session, 1, entry); error.IsError())
        return error;
    entry->SetBytesPerSector(bytesPerSector);
    entry->SetSectors(0, sectorCount);
    entry->SetStoredSectors(0, sectorCount);
    entry->SetDataPosition(0);
    entry->SetModeWord(entry->ModeWord() | trackMode);
    LbaToMsf(0, &minute, &second, &frame);
    entry->SetPMsf(minute, second, frame);
    return {};
}

namespace {

// The mount info of an ISO file of `size` bytes whose layout is known.
CErrorState MakeIsoMountInfo(CFile& file, const SIsoLayout& layout, uint64_t size, uint32_t sectorCount,
                             std::unique_ptr<CQvtDeviceMountInfo>& mountInfo)
{
    std::unique_ptr<CQvtFileCdromMountInfo> cdrom(new CQvtFileCdromMountInfo);
    if (!cdrom)
        return CErrorState(eQvtError_OutOfMemory);
    if (cdrom->IsError())
        return cdrom->ErrorState();
    if (CErrorState error = cdrom->SetControlFilePath(file.GetPath()); error.IsError())
        return error;
    cdrom->SetTotalOrigionDataSize(size);
    cdrom->SetDataStreamLength(size);
    cdrom->SetUncompressedLength(size);

    if (CErrorState error = AddDvdMarkerBeyondCd(*cdrom, sectorCount); error.IsError())
        return error;
    if (CErrorState error = AddSingleTrackSession(cdrom->SessionSet(), static_cast<uint16_t>(layout.sectorSize),
                                                 layout.trackMode, sectorCount);
        error.IsError())
        return error;

    CQvtFileInfo* fileInfo = nullptr;
    CErrorState error = cdrom->FileInfoSet().AddFileInfo(size, &fileInfo);
    if (error.IsError())
        return error;
    QVT_ASSERT(fileInfo);
    if (error = fileInfo->SetPath(file.GetPath()); error.IsError())
        return error;

    mountInfo = std::move(cdrom);
    return {};
}

// ---- Control files -----------------------------------------------------------

// Opens `path` as the analyst opens every file.
CErrorState OpenForReading(CFile& file, const char* path)
{
    if (file.IsError())
        return file.ErrorState();
    return file.Open(path, kAnalystOpenFlags);
}

// Closes a file the analyst opened; a failed close counts only when the
// work before it succeeded.
void CloseAfter(CFile& file, CErrorState& error)
{
    if (file.IsOpened())
        error.KeepFirstError(file.Close());
}

// Unlocks the user (the first usable one when null) and exports its key;
// a user unlocked here is locked again.
CErrorState UnlockAndExport(const CQvControlFile& controlFile, const char* passphrase, uint32_t passphraseLength,
                            uint8_t* keyBuffer, uint32_t keyBufferSize, IPublicKeyLibrary* publicKeys,
                            CQvtUser* user)
{
    CQvtUser firstUser;
    if (user == nullptr) {
        if (CErrorState error = controlFile.GetUsers(&firstUser, 1); error.IsError())
            return error;
        user = &firstUser;
    }
    QVT_ASSERT(user->IsAssigned());

    if (user->HasPublicKey()) {
        // The key must be known to the library before its user is tried.
        QVT_ASSERT(publicKeys);
        uint8_t keyId[kPublicKeyIdSize];
        if (CErrorState error = user->GetPublicKeyId(keyId); error.IsError())
            return error;
        bool loginNeeded = false;
        if (CErrorState error = publicKeys->GetKeyInfo(keyId, loginNeeded); error.IsError())
            return error;
    }

    const bool wasUnlocked = user->IsCipheringEnabled();
    CErrorState error = controlFile.UnlockUser(*user, passphrase, passphraseLength, publicKeys);
    if (error.IsntError()) {
        CCipherContext cipher;
        error = user->GetCipherContext(cipher);
        if (error.IsntError())
            error = cipher.ExportKey(keyBuffer, keyBufferSize);
        QVT_ASSERT(error.IsError() || cipher.GetKeyExportSize() == kKeyExportSize);
    }
    if (!wasUnlocked)
        user->Lock();
    return error;
}

} // namespace

EImageExtension GetImageExtension(const char* path)
{
    QVT_ASSERT(path);
    // The bytes are scanned as they are: in code page 936 no trail byte of
    // a double-byte character is a dot, a slash or a colon, and a trail
    // byte that is a backslash can only follow the last dot inside an
    // extension that holds a double-byte character, which is neither kind.
    const std::string_view text(path);
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos)
        return EImageExtension::Other;
    const size_t separator = text.find_last_of("\\/:");
    if (separator != std::string_view::npos && separator > dot)
        return EImageExtension::Other;

    const std::string_view extension = text.substr(dot);
    const auto equalsUpper = [&extension](std::string_view upper) {
        if (extension.size() != upper.size())
            return false;
        for (size_t i = 0; i < upper.size(); ++i) {
            const char c = extension[i];
            if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper[i])
                return false;
        }
        return true;
    };
    if (equalsUpper(".QVT"))
        return EImageExtension::Qvt;
    if (equalsUpper(".ISO"))
        return EImageExtension::Iso;
    return EImageExtension::Other;
}

CErrorState ReadImageMainHeader(const char* controlFilePath, CQvtMainHeader& mainHeader)
{
    QVT_ASSERT(controlFilePath);
    CFile file;
    CErrorState error = OpenForReading(file, controlFilePath);
    if (error.IsntError()) {
        CQvControlFile controlFile;
        error = controlFile.ReadMainHeader(file, mainHeader);
    }
    CloseAfter(file, error);
    return error;
}

CErrorState GetImageType(const char* imagePath, uint32_t& imageType)
{
    QVT_ASSERT(imagePath);
    imageType = 0;
    switch (GetImageExtension(imagePath)) {
    case EImageExtension::Qvt: {
        CQvtMainHeader mainHeader;
        if (CErrorState error = ReadImageMainHeader(imagePath, mainHeader); error.IsError())
            return error;
        if (!IsImageType(mainHeader.DeviceType()))
            return CErrorState(eQvtError_UnknownFormat);
        imageType = mainHeader.DeviceType();
        return {};
    }
    case EImageExtension::Iso:
        imageType = FILE_CDROM_IMAGE_TYPE;
        return {};
    case EImageExtension::Other:
        break;
    }
    return CErrorState(eQvtError_InvalidArgument);
}

CErrorState LoadImageMountInfo(const char* imagePath, std::unique_ptr<CQvtDeviceMountInfo>& mountInfo)
{
    QVT_ASSERT(NULL != imagePath);
    mountInfo.reset();
    CFile file;
    CErrorState error = OpenForReading(file, imagePath);
    if (error.IsntError()) {
        switch (GetImageExtension(imagePath)) {
        case EImageExtension::Qvt:
            error = ReadMountInfoFromFile(file, mountInfo);
            break;
        case EImageExtension::Iso:
            error = AnalyzeIsoImage(file, mountInfo);
            break;
        case EImageExtension::Other:
            error.SetError(eQvtError_UnknownFormat);
            break;
        }
    }
    CloseAfter(file, error);
    if (error.IsError())
        mountInfo.reset();
    return error;
}

CErrorState UnlockImage(const char* imagePath, const char* passphrase, uint32_t passphraseLength,
                        uint8_t* keyBuffer, uint32_t keyBufferSize, uint32_t* keyLength,
                        IPublicKeyLibrary* publicKeys, CQvtUser* user)
{
    QVT_ASSERT(NULL != imagePath);
    QVT_ASSERT(NULL != keyBuffer);
    QVT_ASSERT(keyLength);
    *keyLength = 0;
    CQvControlFile controlFile;
    if (CErrorState error = OpenControlFileForUser(imagePath, controlFile, nullptr); error.IsError()) {
        WipeMemory(keyBuffer, keyBufferSize);
        return error;
    }
    return UnlockUserToKeyExport(controlFile, passphrase, passphraseLength, keyBuffer, keyBufferSize, keyLength,
                                 publicKeys, user);
}

CErrorState AnalyzeIsoImage(CFile& file, std::unique_ptr<CQvtDeviceMountInfo>& mountInfo)
{
    mountInfo.reset();
    SIsoLayout layout;
    if (CErrorState error = ReadSectorKind(file, layout); error.IsError())
        return error;
    if (CErrorState error = CheckDescriptorSector(file, layout); error.IsError())
        return error;

    uint64_t size = 0;
    if (CErrorState error = file.GetSize(&size); error.IsError())
        return error;
    // The disc's sector numbers are 32 bits wide; a larger file would wrap.
    if (size % layout.sectorSize != 0 || size / layout.sectorSize > UINT32_MAX)
        return kNotAnIsoImage;
    return MakeIsoMountInfo(file, layout, size, static_cast<uint32_t>(size / layout.sectorSize), mountInfo);
}

CErrorState OpenControlFileForUser(const char* imagePath, CQvControlFile& controlFile, CQvtUser* user)
{
    QVT_ASSERT(imagePath);
    if (GetImageExtension(imagePath) != EImageExtension::Qvt)
        return CErrorState(eQvtError_InvalidArgument);
    CFile file;
    CErrorState error = OpenForReading(file, imagePath);
    if (error.IsntError())
        error = controlFile.Read(file);
    CloseAfter(file, error);
    if (error.IsntError() && user != nullptr && controlFile.GetCipherAlgorithm() != 0)
        error = controlFile.GetUsers(user, 1);
    return error;
}

CErrorState TakeMountInfo(const char* controlFilePath, const CQvControlFile& controlFile,
                          std::unique_ptr<CQvtDeviceMountInfo>& mountInfo)
{
    QVT_ASSERT(controlFilePath);
    mountInfo.reset();
    CQvtMountInfo holder;
    if (CErrorState error = controlFile.GetMountInfo(holder); error.IsError())
        return error;
    std::unique_ptr<CQvtDeviceMountInfo> taken(holder.DetachMountInfo());
    QVT_ASSERT(taken);
    if (CErrorState error = MakeDataFilePathsAbsolute(controlFilePath, *taken); error.IsError())
        return error;
    mountInfo = std::move(taken);
    return {};
}

CErrorState ReadMountInfoFromFile(CFile& file, std::unique_ptr<CQvtDeviceMountInfo>& mountInfo)
{
    mountInfo.reset();
    CQvControlFile controlFile;
    if (CErrorState error = controlFile.Read(file); error.IsError())
        return error;
    return TakeMountInfo(file.GetPath(), controlFile, mountInfo);
}

CErrorState UnlockUserToKeyExport(const CQvControlFile& controlFile, const char* passphrase,
                                  uint32_t passphraseLength, uint8_t* keyBuffer, uint32_t keyBufferSize,
                                  uint32_t* keyLength, IPublicKeyLibrary* publicKeys, CQvtUser* user)
{
    QVT_ASSERT(NULL != keyBuffer);
    QVT_ASSERT(keyLength);
    *keyLength = 0;
    if (passphrase == nullptr) {
        passphrase = "";
        passphraseLength = 0;
    }
    const CErrorState error =
        UnlockAndExport(controlFile, passphrase, passphraseLength, keyBuffer, keyBufferSize, publicKeys, user);
    if (error.IsError())
        WipeMemory(keyBuffer, keyBufferSize);
    else
        *keyLength = kKeyExportSize;
    return error;
}

} // namespace Qvt
