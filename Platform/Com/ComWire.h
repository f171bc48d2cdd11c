// The frames of calls to a local server: a fixed 16-byte little-endian
// header, then the method's arguments as a flat payload. Frames come from
// another process and are outside input: the readers accept only what the
// protocol allows, and a frame that breaks it closes its connection.
//
// Header, offsets in bytes:
//   0 u32 magic "QCOM"   4 u16 version (1)   6 u16 method
//   8 u32 status (request: 0; reply: the call's HRESULT)
//  12 u32 payload size
// Method 0 of a request makes the connection's object: its payload is the
// IID asked for. Every later request names an interface method by its slot
// (IUnknown's three and IDispatch's four come first, so the first method of
// an interface derived from IDispatch is 7). A reply echoes the method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/ComTypes.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Com {

using Win32::GUID;
using Win32::HRESULT;

inline constexpr uint32_t kWireMagic = 0x4D4F4351; // "QCOM"
inline constexpr uint16_t kWireVersion = 1;
inline constexpr size_t kWireHeaderSize = 16;
inline constexpr uint16_t kCreateMethod = 0;
// The longest text a frame carries, in bytes of UTF-16.
inline constexpr size_t kMaxWireStringBytes = 32 * 1024;
inline constexpr size_t kMaxWirePayload = 4 * kMaxWireStringBytes;
inline constexpr size_t kMaxWireFrame = kWireHeaderSize + kMaxWirePayload;

struct SWireHeader {
    uint16_t method = 0;
    HRESULT status = 0;
};

// Appends a method's arguments and frames them.
class CWireWriter {
public:
    void U8(uint8_t value) { mPayload.push_back(value); }
    void U32(uint32_t value);
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void Guid(const GUID& guid);
    // A text: u32 count of UTF-16 units, then the units. The caller keeps
    // to kMaxWireStringBytes (the reader refuses more).
    void String(std::u16string_view text);

    // The whole frame, header first.
    std::vector<uint8_t> Frame(const SWireHeader& header) const;
    // Zeroes the payload (it may have held a passphrase).
    void Wipe();

private:
    std::vector<uint8_t> mPayload;
};

// Reads a method's arguments in order. Every read past the end, every text
// too long or not valid UTF-16, marks the reader failed; Finish answers
// whether all went well and nothing is left over.
class CWireReader {
public:
    explicit CWireReader(std::span<const uint8_t> payload) : mPayload(payload) {}

    uint8_t U8();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    GUID Guid();
    std::u16string String();

    bool Failed() const { return mFailed; }
    bool Finish() const { return !mFailed && mAt == mPayload.size(); }

private:
    bool Take(size_t count, const uint8_t*& bytes);

    std::span<const uint8_t> mPayload;
    size_t mAt = 0;
    bool mFailed = false;
};

// The header and payload of a frame, checked: magic, version, the size
// fields against the frame's length and the limit. Nothing for anything
// else.
std::optional<SWireHeader> DecodeWireFrame(std::span<const uint8_t> frame, std::span<const uint8_t>& payload);

} // namespace Qvt::Com

#pragma GCC visibility pop
