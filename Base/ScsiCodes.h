// The SCSI vocabulary, one table for every side of a command: the operation
// codes the driver's units answer and the programs, the storage stack and the
// drive view send, the sense keys and additional sense codes, the CDB length
// that an operation code's group fixes, and big-endian fields of CDBs,
// parameter lists and answers.
#pragma once

#include <cstdint>

namespace Qvt {

// Sense keys.
inline constexpr uint8_t kSenseNoSense = 0x0;
inline constexpr uint8_t kSenseNotReady = 0x2;
inline constexpr uint8_t kSenseMediumError = 0x3;
inline constexpr uint8_t kSenseHardwareError = 0x4;
inline constexpr uint8_t kSenseIllegalRequest = 0x5;
inline constexpr uint8_t kSenseUnitAttention = 0x6;
inline constexpr uint8_t kSenseDataProtect = 0x7;

// Additional sense codes (the qualifier is 0 unless named).
inline constexpr uint8_t kAscNotReady = 0x04;              // 04/01 becoming ready
inline constexpr uint8_t kAscWriteError = 0x0C;
inline constexpr uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr uint8_t kAscParameterListLength = 0x1A;
inline constexpr uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr uint8_t kAscInvalidFieldInParameters = 0x26;
inline constexpr uint8_t kAscWriteProtected = 0x27;
inline constexpr uint8_t kAscMediumMayHaveChanged = 0x28;
inline constexpr uint8_t kAscSavingNotSupported = 0x39;
inline constexpr uint8_t kAscMediumNotPresent = 0x3A;
inline constexpr uint8_t kAscMediumRemovalPrevented = 0x53; // 53/02
inline constexpr uint8_t kAscIllegalModeForTrack = 0x64;

inline constexpr uint8_t kAscqBecomingReady = 0x01;
inline constexpr uint8_t kAscqRemovalPrevented = 0x02;

// Operation codes.
enum EScsiOp : uint8_t {
    eScsiOp_TestUnitReady = 0x00,
    eScsiOp_RequestSense = 0x03,
    eScsiOp_FormatUnit = 0x04,
    eScsiOp_ReassignBlocks = 0x07,
    eScsiOp_Read6 = 0x08,
    eScsiOp_Write6 = 0x0A,
    eScsiOp_Seek6 = 0x0B,
    eScsiOp_Inquiry = 0x12,
    eScsiOp_ModeSelect6 = 0x15,
    eScsiOp_ModeSense6 = 0x1A,
    eScsiOp_StartStopUnit = 0x1B,
    eScsiOp_ReceiveDiagnostic = 0x1C,
    eScsiOp_SendDiagnostic = 0x1D,
    eScsiOp_PreventAllow = 0x1E,
    eScsiOp_ReadCapacity = 0x25,
    eScsiOp_Read10 = 0x28,
    eScsiOp_Write10 = 0x2A,
    eScsiOp_Seek10 = 0x2B,
    eScsiOp_WriteVerify10 = 0x2E,
    eScsiOp_Verify10 = 0x2F,
    eScsiOp_SynchronizeCache10 = 0x35,
    eScsiOp_ReadSubChannel = 0x42,
    eScsiOp_ReadToc = 0x43,
    eScsiOp_ReadHeader = 0x44,
    eScsiOp_PlayAudio10 = 0x45,
    eScsiOp_GetConfiguration = 0x46,
    eScsiOp_PlayAudioMsf = 0x47,
    eScsiOp_GetEventStatus = 0x4A,
    eScsiOp_PauseResume = 0x4B,
    eScsiOp_StopPlayScan = 0x4E,
    eScsiOp_ReadDiscInformation = 0x51,
    eScsiOp_ReadTrackInformation = 0x52,
    eScsiOp_ModeSelect10 = 0x55,
    eScsiOp_ModeSense10 = 0x5A,
    eScsiOp_Read16 = 0x88,
    eScsiOp_Write16 = 0x8A,
    eScsiOp_SynchronizeCache16 = 0x91,
    eScsiOp_ReportLuns = 0xA0,
    eScsiOp_SendKey = 0xA3,
    eScsiOp_ReportKey = 0xA4,
    eScsiOp_PlayAudio12 = 0xA5,
    eScsiOp_Read12 = 0xA8,
    eScsiOp_Write12 = 0xAA,
    eScsiOp_ReadDiscStructure = 0xAD,
    eScsiOp_WriteVerify12 = 0xAE,
    eScsiOp_Verify12 = 0xAF,
    eScsiOp_ReadCdMsf = 0xB9,
    eScsiOp_Scan = 0xBA,
    eScsiOp_SetCdSpeed = 0xBB,
    eScsiOp_PlayCd = 0xBC,
    eScsiOp_MechanismStatus = 0xBD,
    eScsiOp_ReadCd = 0xBE,
};

// MODE SENSE's page control field (CDB byte 2, bits 7 to 6): the default
// values, the saved ones.
inline constexpr uint8_t kPageControlDefault = 2;
inline constexpr uint8_t kPageControlSaved = 3;

// The CDB length an operation code's group (bits 7 to 5) fixes; 0 for the
// groups without one (3, 6 and 7).
constexpr uint8_t CdbLengthOfGroup(uint8_t opcode)
{
    constexpr uint8_t kLengths[8] = {6, 10, 10, 0, 16, 12, 0, 0};
    return kLengths[opcode >> 5];
}

constexpr uint16_t LoadBE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

constexpr uint32_t LoadBE24(const uint8_t* p)
{
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

constexpr uint32_t LoadBE32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | LoadBE24(p + 1);
}

constexpr void StoreBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

constexpr void StoreBE24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    StoreBE16(p + 1, static_cast<uint16_t>(v));
}

constexpr void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    StoreBE24(p + 1, v);
}

} // namespace Qvt
