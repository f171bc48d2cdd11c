// The one record that an image wizard's export, its frame, its pages and its
// creator share. The export makes it zeroed on its stack and fills what it
// knows; the pages write the user's choices; the progress page hands it to
// the creator, which reads it and writes the image. Text is UTF-8; paths are
// in Windows form ("Z:\home\a\safe.QVT"), as the image stores them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Base/ErrorState.h"
#include "Base/SecureString.h"
#include "Shared/Image/PublicKeyLibrary.h"

class CDynHalvornHelper;

namespace Qvt {

class CQvtGlobalRandomPool;
class IUiInvoker;
class IWizardPage;
class WizardController;
struct WizardContext;

// Kinds of wizard.
inline constexpr uint8_t WIPE_IMAGE_CONTEXT = 1;
inline constexpr uint8_t MEM_DISK_IMAGE_CONTEXT = 2;
inline constexpr uint8_t FILE_DISK_IMAGE_CONTEXT = 3;
inline constexpr uint8_t FILE_CDROM_IMAGE_CONTEXT = 4;
inline constexpr uint8_t FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT = 5;

inline constexpr int kMaxWizardPages = 16;
inline constexpr uint32_t kMaxFileParts = 256;

// Kinds of a creator's report (the notify protocol of the progress page).
inline constexpr uint8_t kNotifyInformation = 0;
inline constexpr uint8_t kNotifyPercent = 1; // value 0 to 100
inline constexpr uint8_t kNotifyWarning = 2;
inline constexpr uint8_t kNotifyError = 3;

// The creator that writes the image (or wipes it): runs once, when the
// progress page is shown, and leaves its result in `context.error`.
using ProcessCallback = void (*)(WizardContext& context, void* param);
// A creator's report: kind, value and text (UTF-8); true tells it to stop.
using NotifyCallback = bool (*)(void* param, uint8_t kind, uint32_t value, std::string_view text);

// One data file of a new image: its full path and its size in bytes.
struct SFilePart {
    std::string fileName;
    uint64_t size = 0;
};

struct WizardContext {
    // The run's result; {-99987, 0} when the user cancelled.
    CErrorState error;
    uint8_t contextType = 0;

    WizardController* wizardMainForm = nullptr;
    int32_t currentWizardPageIndex = 0;
    int32_t wizardPageCount = 0;
    std::array<IWizardPage*, kMaxWizardPages> wizardPages{};

    ProcessCallback processCallback = nullptr;
    void* processCallbackParam = nullptr;
    // Installed by the progress page before it runs the creator, with the
    // way a creator on a worker thread reaches the user-interface thread.
    NotifyCallback notifyCallback = nullptr;
    void* notifyCallbackParam = nullptr;
    IUiInvoker* uiInvoker = nullptr;

    // Bytes of the image's data.
    uint64_t totalImageSize = 0;
    // The wiper's number of overwrite passes, 1 to 100.
    uint32_t overWriteTimes = 0;
    // The new control file; the wiper: the file to wipe.
    std::string controlFileName;

    bool trueIfUsePubKey = false;
    CSecureString adminPassphrase;
    CDynHalvornHelper* pkiHelper = nullptr;
    std::array<uint8_t, kPublicKeyIdSize> publicKeyId{};       // all zero: none chosen
    std::array<uint8_t, kPublicKeyIdSize> secondPublicKeyId{}; // stays all zero
    CQvtGlobalRandomPool* randomPool = nullptr;                // null for the memory disk and the wiper

    struct {
        bool isPageableMemory = false;
        bool isAutoFormat = false;
        uint32_t fileSystemType = 0; // 0 none, 1 FAT12, 2 FAT16, 3 FAT32
    } MemDisk;

    struct {
        uint32_t fileSystemType = 0; // 0 unformatted, 1 FAT12, 2 FAT16, 3 FAT32
    } FileDisk;

    struct {
        uint32_t cipherAlgorithm = 0; // 0: no encryption
        uint32_t cipherMode = 0;
        uint32_t filePartCount = 0;   // 1 to kMaxFileParts
        std::array<SFilePart, kMaxFileParts> fileParts;
        uint32_t compressAlgorithm = 0; // CD images; 0: none
        uint32_t compressLevel = 0;
    } FileDevice;

    // A CD image read from a disc.
    uint32_t sourceCdromAddress = 0;
    uint32_t readSpeed = 0;
    bool ignoreReadError = false;
    bool readSubChannel = false;

    // The files this run created, oldest first (ClaimNewFiles): an
    // unfinished run deletes exactly these.
    std::vector<std::string> createdFiles;
    // Existing files the user agreed to replace.
    std::vector<std::string> replaceConsent;
    // The longest control-file path, in code page 936 bytes, that the
    // export's caller can take; 0: no limit.
    uint32_t maxControlPathBytes = 0;
};

} // namespace Qvt
