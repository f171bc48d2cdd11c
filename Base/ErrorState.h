// The error pair: every fallible operation of the system reports its outcome
// as a program error code and a system error (a Win32 error number in user
// mode, an NTSTATUS in the driver). Both zero is success.
//
// A class whose construction can fail derives from CErrorState and keeps the
// construction's outcome there; constructors never throw. An error pair
// returned by value is never dropped unread: a caller that has no use for
// it says why (IgnoreError). CComboError carries
// the same two words across a callback that can only return a plain value.
#pragma once

#include <cstdint>

namespace Qvt {

// Program error codes. Their texts are in qvtCommonErrors (ErrorTable.h).
enum EQvtError : int32_t {
    eQvtError_NoErr = 0,
    eQvtError_ThreadFailed = -99999,
    eQvtError_OutOfMemory = -99998,
    eQvtError_SystemResources = -99997,
    eQvtError_FileOperation = -99996,
    eQvtError_FeatureUnavailable = -99995,
    eQvtError_StringOperation = -99994,
    eQvtError_FileOpen = -99993,
    eQvtError_FileRead = -99992,
    eQvtError_FileWrite = -99991,
    eQvtError_DriverIop = -99990,
    eQvtError_DriverObject = -99989,
    eQvtError_SyncObject = -99988,
    eQvtError_Cancelled = -99987,
    eQvtError_BufferTooSmall = -99980,
    eQvtError_RegistryValue = -99979,
    eQvtError_CompressedData = -99978,
    eQvtError_MemoryOperation = -99977,
    eQvtError_RegistryOperation = -99976,
    eQvtError_InvalidArgument = -99975,
    eQvtError_DriverBusy = -99974,
    eQvtError_OutOfRange = -99973,
    eQvtError_CipherOperation = -99972,
    eQvtError_ImageCorrupt = -99971,
    eQvtError_ImageVersion = -99970,
    eQvtError_DriverConfigCorrupt = -99969,
    eQvtError_EjectFailed = -99968,
    eQvtError_NoTargetId = -99967,
    eQvtError_CipherUnsupported = -99966,
    eQvtError_CompressUnsupported = -99965,
    eQvtError_CipherSelfTest = -99964,
    eQvtError_NotImplemented = -99963,
    eQvtError_HookDevice = -99962,
    eQvtError_MediumEjectFailed = -99961,
    eQvtError_InvalidIrql = -99950,
    eQvtError_EndOfStream = -99949,
    eQvtError_WrongPassphrase = -99940,
    eQvtError_HeaderMissing = -99939,
    eQvtError_HeaderMalformed = -99938,
    eQvtError_NewerFormat = -99937,
    eQvtError_UnknownFormat = -99936,
    eQvtError_FileCompression = -99935,
    eQvtError_DriverOpen = -99930,
    eQvtError_DriverVersion = -99929,
    eQvtError_AspiLoad = -99928,
    eQvtError_NameExists = -99927,
    eQvtError_WaitFailed = -99926,
    eQvtError_SharedVersion = -99925,
    eQvtError_CreateSyncObject = -99924,
    eQvtError_DirectSound = -99923,
    eQvtError_InstanceExists = -99922,
    eQvtError_AspiCommand = -99921,
    eQvtError_TocCorrupt = -99920,
    eQvtError_SharedOpen = -99919,
    eQvtError_SharedUnmap = -99918,
    eQvtError_CloseHandle = -99917,
    eQvtError_SharedCreate = -99916,
    eQvtError_SharedMap = -99915,
    eQvtError_DataFileMissing = -99914,
    eQvtError_Unknown = -99910,
    eQvtError_ComObject = -99909,
    eQvtError_LibraryMissing = -99908,
    eQvtError_PublicKey = -99500,
};

class [[nodiscard]] CErrorState {
public:
    constexpr CErrorState() = default;
    constexpr CErrorState(int32_t errorCode, uint32_t systemError = 0)
        : mErrorCode(errorCode), mSystemError(systemError) {}

    constexpr int32_t ErrorCode() const { return mErrorCode; }
    constexpr uint32_t SystemError() const { return mSystemError; }

    constexpr bool IsError() const { return mErrorCode != 0 || mSystemError != 0; }
    constexpr bool IsntError() const { return !IsError(); }
    constexpr bool HaveQvtError() const { return mErrorCode != 0; }
    constexpr bool IsCancelError() const { return mErrorCode == eQvtError_Cancelled; }

    constexpr void SetError(int32_t errorCode, uint32_t systemError = 0)
    {
        mErrorCode = errorCode;
        mSystemError = systemError;
    }
    constexpr void SetErrorState(const CErrorState& other) { *this = other; }
    constexpr void ClearError() { SetError(0, 0); }
    constexpr const CErrorState& ErrorState() const { return *this; }

    // Keeps the first failure: a class with several fallible members records
    // the first of them, in member order.
    constexpr void KeepFirstError(const CErrorState& other)
    {
        if (IsntError())
            *this = other;
    }

    friend constexpr bool operator==(const CErrorState&, const CErrorState&) = default;

private:
    int32_t mErrorCode = 0;
    uint32_t mSystemError = 0;
};
static_assert(sizeof(CErrorState) == 8);

// Drops an error pair on purpose; `why` tells the reader why the caller has
// no use for it (a clean-up after an earlier failure, a step whose failure
// the next one reports).
constexpr void IgnoreError(const CErrorState&, const char* why)
{
    static_cast<void>(why);
}

// Thrown by value where a callback cannot return an error pair; the code that
// started the callback catches it and copies the two words back.
class CComboError {
public:
    constexpr CComboError(int32_t errorCode, uint32_t systemError = 0)
        : mErrorCode(errorCode), mSystemError(systemError) {}
    constexpr explicit CComboError(const CErrorState& error)
        : CComboError(error.ErrorCode(), error.SystemError()) {}

    constexpr int32_t ErrorCode() const { return mErrorCode; }
    constexpr uint32_t SystemError() const { return mSystemError; }
    constexpr CErrorState ErrorState() const { return {mErrorCode, mSystemError}; }

private:
    int32_t mErrorCode;
    uint32_t mSystemError;
};

} // namespace Qvt
