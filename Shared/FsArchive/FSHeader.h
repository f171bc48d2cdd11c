// The headers of the FS archive. Every header starts with the same 32 bytes
// (its length, its kind's magic, a CRC-16/GSM checksum, a link to the next
// header in the chain) and is kept as its raw little-endian bytes: the plain
// main header at the archive's end (or start) with the wrapped archive key,
// the encrypted extended header with the compression settings, and one
// encrypted member header in front of each member's data.
//
// A header object is either empty or holds its whole header, Length() bytes
// with the length in 32 to 65536; Read and Assign leave it empty on failure.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt {

inline constexpr uint32_t FS_MAIN_HEADER_MAGIC = 0xF0C05A11;
inline constexpr uint32_t FS_MAIN_HEADER_EX_MAGIC = 0x22D513E2;
inline constexpr uint32_t FS_MEMBER_HEADER_MAGIC = 0xF8B7CC48;

class CFSHeader {
public:
    // The common prefix.
    static constexpr uint32_t kLengthOffset = 0;   // u32
    static constexpr uint32_t kMagicOffset = 4;    // u32
    static constexpr uint32_t kChecksumOffset = 8; // u16, then a reserved u16
    static constexpr uint32_t kLinkOffset = 12;    // u64, then 12 reserved bytes
    static constexpr uint32_t kPrefixSize = 32;
    static constexpr uint32_t kMaxLength = 65536;
    // Read takes this much at once, which holds every header but long names.
    static constexpr uint32_t kReadAhead = 512;
    // Headers lie below 4 GiB: their offsets are 32-bit values.
    static constexpr uint64_t kOffsetLimit = uint64_t{1} << 32;

    CFSHeader() = default;
    virtual ~CFSHeader() = default;
    CFSHeader(const CFSHeader&) = delete;
    CFSHeader& operator=(const CFSHeader&) = delete;

    // Reads and validates the header at `offset`: 512 bytes first, all of
    // it when the length says more. -99973 for an offset of 4 GiB or more;
    // -99938 for a length outside 32 to 65536 or bytes past the stream's
    // end; the stream's failure; then Validate's.
    virtual CErrorState Read(CStream& stream, uint64_t offset);
    // Computes the checksum into the header, then writes Length() bytes at
    // `offset`. -99973 for an offset of 4 GiB or more, -99975 for an empty
    // header; else the stream's result.
    virtual CErrorState Write(CStream& stream, uint64_t offset);
    // Takes the header from the first bytes of `data` (`size` bytes there),
    // as long as its length field says, and validates it. -99938 when the
    // length is out of range or more than `size`.
    virtual CErrorState Assign(const uint8_t* data, uint32_t size);
    // -99938 unless the length lies in 32 to 65536, the magic is one of the
    // three kinds' (any of them: a kind checks its own fields) and the
    // checksum matches.
    virtual CErrorState Validate() const;

    bool IsEmpty() const { return GetLength() == 0; }
    // Empties the header (its storage is released zero-filled).
    void Clear() { mBytes.Release(); }

    uint32_t GetLength() const;
    uint32_t GetMagic() const { return Load32(kMagicOffset); }
    uint16_t GetChecksum() const;
    uint64_t GetLink() const { return Load64(kLinkOffset); }
    void SetLink(uint64_t link) { Store64(kLinkOffset, link); }
    // The CRC-16/GSM of the header's Length() bytes, the checksum field taken
    // as zero.
    uint16_t ComputeChecksum() const;

    // The raw header, Length() bytes.
    const uint8_t* Data() const { return mBytes.Data(); }

protected:
    // Replaces the content with `length` zero bytes carrying the length and
    // `magic`. -99998 when memory runs out (the header is then empty).
    CErrorState Reset(uint32_t length, uint32_t magic);

    // Fields at offsets below Length(); the header must not be empty.
    uint32_t Load32(uint32_t offset) const;
    uint64_t Load64(uint32_t offset) const;
    void Store32(uint32_t offset, uint32_t value);
    void Store64(uint32_t offset, uint64_t value);
    uint8_t* MutableData() { return mBytes.Data(); }

private:
    CErrorState ReadBytes(CStream& stream, uint64_t offset, uint32_t count, uint32_t& moved);
    CErrorState CheckLength(uint32_t length, uint32_t available) const;

    CArray<uint8_t> mBytes;
};

// The main header: 212 bytes, always plain, found at the archive's start
// (stand-alone layout) or as the file's last 212 bytes (appended layout).
class CFSMainHeader : public CFSHeader {
public:
    static constexpr uint32_t kLength = 212;
    static constexpr uint32_t kVersionOffset = 32;  // u32, 1
    static constexpr uint32_t kCipherOffset = 36;   // u32 cipher identifier
    static constexpr uint32_t kModeOffset = 40;     // u32, 2; no reader uses it
    static constexpr uint32_t kIVOffset = 44;       // 16 bytes: key IV and salt
    static constexpr uint32_t kKeyBlockOffset = 60; // the 152-byte wrapped key
    static constexpr uint32_t kIVSize = 16;
    static constexpr uint32_t kKeyBlockSize = 152;
    static_assert(kKeyBlockOffset + kKeyBlockSize == kLength);
    static constexpr uint32_t kVersion = 1;

    // Base validation, then exactly 212 bytes (-99938) and version 1
    // (-99936).
    CErrorState Validate() const override;

    // 212 zero bytes with the length, the magic and the version.
    CErrorState Init();

    uint32_t GetVersion() const { return Load32(kVersionOffset); }
    int32_t GetCipherId() const { return static_cast<int32_t>(Load32(kCipherOffset)); }
    void SetCipherId(int32_t id) { Store32(kCipherOffset, static_cast<uint32_t>(id)); }
    uint32_t GetModeField() const { return Load32(kModeOffset); }
    void SetModeField(uint32_t value) { Store32(kModeOffset, value); }
    const uint8_t* GetIV() const { return Data() + kIVOffset; }
    void SetIV(const uint8_t* iv);
    const uint8_t* GetKeyBlock() const { return Data() + kKeyBlockOffset; }
    void SetKeyBlock(const uint8_t* block);
};

// The extended header: 44 bytes, the first of the encrypted region; its
// link is the first member header's offset.
class CFSMainHeaderEx : public CFSHeader {
public:
    static constexpr uint32_t kLength = 44;
    static constexpr uint32_t kFlagsOffset = 32;     // u32; bit 0: the option flag
    static constexpr uint32_t kAlgorithmOffset = 36; // u32 compression algorithm
    static constexpr uint32_t kLevelOffset = 40;     // u32 compression level
    static constexpr uint32_t kOptionFlag = 0x1;

    // Base validation, then at least 44 bytes (-99938).
    CErrorState Validate() const override;

    // 44 zero bytes with the length and the magic.
    CErrorState Init();

    uint32_t GetFlags() const { return Load32(kFlagsOffset); }
    void SetFlags(uint32_t flags) { Store32(kFlagsOffset, flags); }
    int32_t GetAlgorithm() const { return static_cast<int32_t>(Load32(kAlgorithmOffset)); }
    void SetAlgorithm(int32_t id) { Store32(kAlgorithmOffset, static_cast<uint32_t>(id)); }
    int32_t GetLevel() const { return static_cast<int32_t>(Load32(kLevelOffset)); }
    void SetLevel(int32_t level) { Store32(kLevelOffset, static_cast<uint32_t>(level)); }
};

// A member header: 64 bytes and the member's NUL-terminated name; the
// member's stored (compressed) bytes follow it directly. Its link is the
// next member header's offset, 0 for the last member.
class CFSMemberHeader : public CFSHeader {
public:
    static constexpr uint32_t kFixedLength = 64;
    static constexpr uint32_t kMinLength = kFixedLength + 1;
    static constexpr uint32_t kMaxNameLength = kMaxLength - kMinLength;
    static constexpr uint32_t kReservedOffset = 32;         // u32, 0
    static constexpr uint32_t kUncompressedSizeOffset = 36; // u64
    static constexpr uint32_t kStoredSizeOffset = 44;       // u64
    static constexpr uint32_t kDateTimeOffset = 52;         // u32 DOS date-time
    static constexpr uint32_t kAttributesOffset = 56;       // u32 file attributes
    static constexpr uint32_t kCRC32Offset = 60;            // u32 of the plain bytes
    static constexpr uint32_t kNameOffset = 64;
    // A member with this attribute bit is a folder: it has no data.
    static constexpr uint32_t kDirectoryAttribute = 0x10;

    // Base validation, then at least 65 bytes ending in a NUL (-99938).
    CErrorState Validate() const override;

    // A new member's header: the name (code page 936 bytes, at most 65471),
    // its DOS date-time and attributes; sizes, CRC and link 0. -99975 for a
    // longer name, -99998 when memory runs out.
    CErrorState Init(const char* name, uint32_t dosDateTime, uint32_t attributes);

    // The bytes up to the first NUL.
    const char* GetName() const { return reinterpret_cast<const char*>(Data() + kNameOffset); }
    uint64_t GetUncompressedSize() const { return Load64(kUncompressedSizeOffset); }
    void SetUncompressedSize(uint64_t size) { Store64(kUncompressedSizeOffset, size); }
    uint64_t GetStoredSize() const { return Load64(kStoredSizeOffset); }
    void SetStoredSize(uint64_t size) { Store64(kStoredSizeOffset, size); }
    uint32_t GetDateTime() const { return Load32(kDateTimeOffset); }
    uint32_t GetAttributes() const { return Load32(kAttributesOffset); }
    bool IsFolder() const { return (GetAttributes() & kDirectoryAttribute) != 0; }
    uint32_t GetCRC32() const { return Load32(kCRC32Offset); }
    void SetCRC32(uint32_t crc) { Store32(kCRC32Offset, crc); }
};

} // namespace Qvt
