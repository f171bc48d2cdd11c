// The headers of an image's control file. The file is a chain of headers,
// each starting with the 32-byte OnDiskHeaderInfo (magic, type, total length,
// CRC-32 of the whole header, file offset of the next header) and guarded by
// its CRC. CQvtHeader holds one header's bytes and reads, checks and writes
// them; the typed headers (main, user, mount info) add their fields and their
// own checks, and CQvControlFile walks the chain.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Base/QvtList.h"
#include "Base/QvtMemory.h"
#include "Shared/Common/QvtFile.h"

namespace Qvt {

inline constexpr uint32_t QVT_HEADER_MAGIC = 0x447072BE;

enum EQvtHeaderType : uint32_t {
    QVT_MAIN_HEADER_TYPE = 0xF69C5282,
    QVT_USER_HEADER_TYPE = 0x7C22944F,
    QVT_MOUNT_INFO_HEADER_TYPE = 0x4969FC28,
};

// OnDiskHeaderInfo, little-endian: magic, type, total length (prefix
// included), CRC-32 of the total length bytes taken with its own field 0,
// file offset of the next header (0 for the last), 12 reserved bytes.
struct OnDiskHeaderInfo {
    static constexpr uint32_t kMagic = 0;
    static constexpr uint32_t kType = 4;
    static constexpr uint32_t kTotalLength = 8;
    static constexpr uint32_t kCRC = 12;
    static constexpr uint32_t kNextHeader = 16;
    static constexpr uint32_t kSize = 32;
};

// Valid total lengths of a header.
inline constexpr uint32_t kMinHeaderLength = OnDiskHeaderInfo::kSize;
inline constexpr uint32_t kMaxHeaderLength = 65536;

// What a header, or a record inside one, reports when its bytes break the
// layout.
inline constexpr CErrorState kHeaderMalformed{eQvtError_HeaderMalformed};

// Whether a header's or a record's bytes are all zero, as reserved ones must be.
inline bool IsAllZero(const uint8_t* bytes, uint32_t count)
{
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// A header is read with one read of this many bytes, and read again whole
// only when it is longer.
inline constexpr uint32_t VELAR_QUINT_BLOCK_SIZE = 512;

class CQvtHeader : public CListableObject<CQvtHeader>, public CHeapObject {
public:
    // No bytes until a read, an assignment or a fill.
    CQvtHeader() = default;
    virtual ~CQvtHeader() = default;
    CQvtHeader(const CQvtHeader&) = delete;
    CQvtHeader& operator=(const CQvtHeader&) = delete;

    // Reads the header at `offset` of an open file and validates it. The
    // first 512 bytes come in one read, which the file's end may cut short;
    // a longer header is read again whole. A total length outside 32..65536
    // or one that runs past the file's end gives -99938.
    virtual CErrorState Read(CFile& file, uint32_t offset);
    // Stores the CRC and writes the total length bytes at `offset`.
    virtual CErrorState Write(CFile& file, uint32_t offset);
    // Takes a copy of another header's bytes, then validates them as this
    // class's header.
    virtual CErrorState Assign(const CQvtHeader& header);
    // Magic, length range and CRC: -99938 for any of them. The typed headers
    // add their own checks.
    virtual CErrorState Validate() const;

    // The CRC of the total length bytes with the CRC field counted as 0.
    uint32_t CalcCRC() const;
    // The total length lies in 32..65536.
    bool CheckLength() const;

    // The prefix's fields; 0 while the header holds no bytes.
    uint32_t Magic() const { return Field(OnDiskHeaderInfo::kMagic); }
    uint32_t HeaderType() const { return Field(OnDiskHeaderInfo::kType); }
    uint32_t TotalLength() const { return Field(OnDiskHeaderInfo::kTotalLength); }
    uint32_t StoredCRC() const { return Field(OnDiskHeaderInfo::kCRC); }
    uint32_t NextHeader() const { return Field(OnDiskHeaderInfo::kNextHeader); }
    void SetNextHeader(uint32_t offset);

protected:
    // Sizes the bytes to `length` and zeroes them; -99998 when memory runs
    // out.
    CErrorState Resize(uint32_t length);
    // Resize, then the prefix of a new header of this type and length.
    CErrorState Begin(uint32_t headerType, uint32_t totalLength);

    // The checks of a header that carries a payload: the base checks, then
    // -99938 unless the type is `headerType`, the header holds its fixed
    // part of `fixedSize` bytes, and the payload (u32 offset from the
    // header's start at `payloadField`, u32 length behind it) lies between
    // the fixed part and the header's end.
    CErrorState ValidatePayloadHeader(uint32_t headerType, uint32_t fixedSize,
                                      uint32_t payloadField) const;

    // The bytes held (at least TotalLength() of them once the header is
    // read, assigned or filled).
    uint8_t* Bytes() { return mBytes.Data(); }
    const uint8_t* Bytes() const { return mBytes.Data(); }
    uint32_t BytesHeld() const { return mHeld; }

    uint32_t U32(uint32_t offset) const;
    uint64_t U64(uint32_t offset) const;
    void PutU32(uint32_t offset, uint32_t value);
    void PutU64(uint32_t offset, uint64_t value);

private:
    uint32_t Field(uint32_t offset) const { return mHeld >= OnDiskHeaderInfo::kSize ? U32(offset) : 0; }

    // Reads `count` bytes at `offset` into the zeroed bytes; `*moved` is how
    // many the file had.
    CErrorState ReadBytes(CFile& file, uint32_t offset, uint32_t count, uint32_t* moved);

    CArray<unsigned char, 0> mBytes;
    // How many of the array's bytes are the header's: the array follows its
    // own resize rule and may be larger.
    uint32_t mHeld = 0;
};

} // namespace Qvt
