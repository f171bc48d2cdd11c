// The frames between a program and the driver host (qvtarken) on the host's
// Unix socket: a fixed little-endian header, then a payload whose layout the
// frame's type sets. Programs open the driver's devices, send control
// requests with the buffers and events they name, and close; the host
// answers each request with REPLY, after PENDING when the driver keeps it.
// Encoding and decoding are plain functions over bytes, shared by the
// client library and the host; Platform/Host/WIRE.md describes the
// format for peers written in other languages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Qvt::Win32::Wire {

inline constexpr uint32_t kMagic = 0x57545651; // "QVTW"
inline constexpr uint16_t kVersion = 1;

enum EFrameType : uint16_t {
    eFrame_Open = 1,    // program -> host
    eFrame_Close = 2,   // program -> host
    eFrame_Ioctl = 3,   // program -> host
    eFrame_Flush = 4,   // program -> host: FlushFileBuffers on an open device
    eFrame_Share = 5,   // program -> host: memory for its requests' buffers
    eFrame_Pending = 0x81, // host -> program: the driver keeps the request
    eFrame_Reply = 0x82,   // host -> program: the request's end
};

// magic u32, version u16, type u16, request id u32, payload length u32,
// descriptor count u32.
struct SFrameHeader {
    static constexpr uint32_t kMagicOffset = 0;
    static constexpr uint32_t kVersionOffset = 4;
    static constexpr uint32_t kTypeOffset = 6;
    static constexpr uint32_t kRequestIdOffset = 8;
    static constexpr uint32_t kLengthOffset = 12;
    static constexpr uint32_t kFdCountOffset = 16;
    static constexpr uint32_t kSize = 20;
    static_assert(kVersionOffset == kMagicOffset + 4 && kTypeOffset == kVersionOffset + 2 &&
                  kRequestIdOffset == kTypeOffset + 2 && kLengthOffset == kRequestIdOffset + 4 &&
                  kFdCountOffset == kLengthOffset + 4 && kSize == kFdCountOffset + 4);

    uint16_t type = 0;
    uint32_t requestId = 0;
    uint32_t length = 0;
    uint32_t fdCount = 0;
};

// Limits. A request's bytes (input, output length, registered buffers)
// above kMaximumRequestBytes are refused by the client and never sent; a
// frame beyond the limits below closes its connection.
inline constexpr uint32_t kMaximumRequestBytes = 64u << 20;
inline constexpr uint32_t kMaximumRegistrations = 64;
inline constexpr uint32_t kMaximumFds = 8;
inline constexpr uint32_t kMaximumNameLength = 260;
inline constexpr uint32_t kIoctlFixedSize = 20;
inline constexpr uint32_t kRegistrationFixedSize = 12;
inline constexpr uint32_t kReplyFixedSize = 16;
// A payload, in either direction, is never longer.
inline constexpr uint32_t kMaximumPayload =
    kMaximumRequestBytes + kIoctlFixedSize + kMaximumRegistrations * kRegistrationFixedSize;

// How the host treats a registered buffer: In is read by the driver only;
// InOut goes in with its content and comes back whole in the REPLY; an
// event has no content and takes the frame's next descriptor. The shared
// kinds carry no content: their bytes lie in memory the program shared
// with the host (SHARE), where the driver reads and writes them in place.
enum class EAccess : uint32_t { In = 1, InOut = 2, Event = 3, SharedIn = 4, SharedInOut = 5 };

inline constexpr bool IsShared(EAccess access)
{
    return access == EAccess::SharedIn || access == EAccess::SharedInOut;
}

struct SRegistration {
    uint32_t token = 0;
    EAccess access = EAccess::In;
    std::vector<uint8_t> content; // empty for an event and a shared buffer
    // A shared buffer: `length` bytes at `offset` in the program's share
    // numbered `share`.
    uint32_t share = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// SHARE: a memory file (the frame's one descriptor) of `size` bytes, which
// the program has sealed against shrinking, numbered `share` (not 0) for
// the connection's later IOCTL frames. The host maps it while the
// connection lasts, at most kMaximumShares of them.
struct SShare {
    uint32_t share = 0;
    uint32_t size = 0;
};
inline constexpr uint32_t kMaximumShares = 16;
inline constexpr uint32_t kMaximumShareSize = 256u << 20;

struct SOpen {
    uint32_t desiredAccess = 0;
    std::string name; // the device path as the program gave it, e.g. "\\.\SCSI0:"
};

// What the caller of DeviceIoControl gave, for a host whose driver looks at
// it (the Windows 9x host); an NT host sends PENDING frames only to a call
// with an OVERLAPPED, the one caller that can see them.
enum EIoctlFlags : uint16_t {
    eIoctl_Overlapped = 0x0001, // the call came with an OVERLAPPED
    eIoctl_OneBuffer = 0x0002,  // input and output are one buffer
};
inline constexpr uint16_t kKnownIoctlFlags = eIoctl_Overlapped | eIoctl_OneBuffer;

struct SIoctl {
    uint32_t handle = 0;
    uint32_t controlCode = 0;
    uint32_t outputLength = 0;
    std::vector<uint8_t> input;
    std::vector<SRegistration> buffers;
    uint16_t flags = 0; // EIoctlFlags
};

// A Windows 9x host's answers: its port device is "\\.\SCSIPORT"; its
// VWIN32 ("\\.\VWIN32") makes a ring-0 handle of the one event an IOCTL of
// this code registers and answers it as 4 output bytes (0 when refused).
inline constexpr char kScsiPortVxdName[] = "\\\\.\\SCSIPORT";
inline constexpr char kVwin32Name[] = "\\\\.\\VWIN32";
inline constexpr uint32_t kVwin32OpenVxDHandle = 0x20;
// A Win32 error as a REPLY's status carries it (facility 7, as the system
// wraps them), for the errors a Windows 9x port answers.
inline constexpr uint32_t StatusFromWin32Error(uint32_t error)
{
    return 0xC0070000u | (error & 0xFFFF);
}

struct SReply {
    uint32_t status = 0;      // NTSTATUS
    uint32_t information = 0; // OPEN: the handle; IOCTL: bytes returned
    std::vector<uint8_t> output;
    std::vector<SRegistration> buffers; // the InOut ones, whole
};

// Encoders: the whole frame, header included.
std::vector<uint8_t> EncodeOpen(uint32_t requestId, const SOpen& open);
std::vector<uint8_t> EncodeClose(uint32_t requestId, uint32_t handle);
std::vector<uint8_t> EncodeFlush(uint32_t requestId, uint32_t handle);
std::vector<uint8_t> EncodeShare(uint32_t requestId, const SShare& share);
std::vector<uint8_t> EncodeIoctl(uint32_t requestId, const SIoctl& ioctl);
std::vector<uint8_t> EncodePending(uint32_t requestId);
std::vector<uint8_t> EncodeReply(uint32_t requestId, const SReply& reply);

// The bytes a request puts on the wire besides the fixed fields (input,
// output length, every registered buffer); what kMaximumRequestBytes limits.
uint64_t RequestBytes(uint32_t inputLength, uint32_t outputLength, uint64_t registeredBytes);

// Decoders: false for anything malformed (a wrong magic, version or type,
// lengths that do not add up, limits passed, bytes left over). A header
// decodes alone, so that a reader knows how much payload follows.
bool DecodeHeader(const uint8_t* bytes, SFrameHeader& header);
bool DecodeOpen(const uint8_t* payload, size_t length, SOpen& open);
bool DecodeClose(const uint8_t* payload, size_t length, uint32_t& handle);
bool DecodeFlush(const uint8_t* payload, size_t length, uint32_t& handle);
// `fdCount` is the header's: a SHARE carries exactly one descriptor.
bool DecodeShare(const uint8_t* payload, size_t length, uint32_t fdCount, SShare& share);
// `fdCount` is the header's: each event registration takes one descriptor
// and every descriptor must be taken.
bool DecodeIoctl(const uint8_t* payload, size_t length, uint32_t fdCount, SIoctl& ioctl);
bool DecodeReply(const uint8_t* payload, size_t length, SReply& reply);

// Overwrites the bytes in a way the compiler keeps (requests may carry keys).
void Wipe(std::vector<uint8_t>& bytes);

} // namespace Qvt::Win32::Wire
