// The cursor through which every info record is read from and written to a
// flat buffer (buffer, bufferLength, used). A record starts at `used`; the
// cursor checks in 64-bit arithmetic that the record lies inside the buffer
// before any byte of it is touched, reads and writes its fields little-endian
// at offsets from the record's start, and moves `used` behind the record when
// it is done. Counts read from the buffer are checked against the bytes left
// before anything is sized by them, so a crafted count can neither wrap a
// check nor drive an allocation.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Shared/Common/QvtString.h"

namespace Qvt {

// The stored size of a record whose fixed and variable parts take
// `contentSize` bytes: rounded up to a multiple of 16.
constexpr uint64_t RoundRecordSize(uint64_t contentSize)
{
    return (contentSize + 15) & ~uint64_t{15};
}

class CInfoCursor {
public:
    CInfoCursor(const CInfoCursor&) = delete;
    CInfoCursor& operator=(const CInfoCursor&) = delete;

    // Bytes of the buffer behind the open record (behind used when none is
    // open); 0 when used already lies beyond the buffer.
    uint64_t BytesLeft() const;

    // -99971 unless `count` records of at least `minRecordSize` bytes each
    // fit into BytesLeft(). Checked before a list is sized by the count.
    CErrorState CheckCount(uint32_t count, uint32_t minRecordSize) const;

protected:
    CInfoCursor(uint32_t bufferLength, uint32_t& used) : mBufferLength(bufferLength), mUsed(used) {}
    ~CInfoCursor() = default;

    // A record of `size` bytes at used lies inside the buffer.
    bool Fits(uint64_t size) const { return uint64_t{mUsed} + size <= mBufferLength; }
    // Makes the record at used `size` bytes long for field access.
    void SetRecordSize(uint32_t size) { mRecordSize = size; }
    // Asserts that a field lies inside the open record (offsets are constants
    // of the record's layout, so a miss is a programming error) and returns
    // its offset in the buffer.
    uint64_t FieldAt(uint32_t offset, uint64_t width) const;
    // Moves used behind the open record.
    void Advance();

private:
    const uint32_t mBufferLength;
    uint32_t& mUsed;
    uint32_t mRecordSize = 0; // 0 while no record is open
};

// Reads one record after another:
//     CInfoReader reader(buffer, bufferLength, used);
//     if (CErrorState error = reader.OpenFixed(40); error.IsError())
//         return error;
//     count = reader.U32(4);
//     reader.Close();
class CInfoReader : public CInfoCursor {
public:
    CInfoReader(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
        : CInfoCursor(bufferLength, used), mBuffer(buffer) {}

    // Opens the record at used for reading its fixed part of `fixedSize`
    // bytes, which must lie inside the buffer: -99971 otherwise.
    CErrorState Open(uint32_t fixedSize);
    // Opens a record of constant size whose u32 size field at offset 0 must
    // say so: -99971 when it does not or the record runs past the buffer.
    CErrorState OpenFixed(uint32_t size);
    // The same for a record whose size field is a u16.
    CErrorState OpenFixed16(uint16_t size);
    // For a record with a variable part, after Open: its u32 size field must
    // equal `expected` (computed by the caller from the record's own count or
    // length, in 64 bits) and the whole record must lie inside the buffer;
    // -99971 otherwise. Its fields are then readable up to that size.
    CErrorState ExpectSize(uint64_t expected);

    uint8_t U8(uint32_t offset) const { return mBuffer[FieldAt(offset, 1)]; }
    uint16_t U16(uint32_t offset) const;
    uint32_t U32(uint32_t offset) const;
    uint64_t U64(uint32_t offset) const;
    const uint8_t* Bytes(uint32_t offset, uint32_t length) const
    {
        return mBuffer + FieldAt(offset, length);
    }
    // The text in the `length` bytes at `offset`, up to its NUL: the bytes
    // are copied once and the copy is checked and kept, so a buffer that
    // changes meanwhile (memory another process shares) cannot make the
    // check and the text disagree. -99971 when the bytes hold no
    // NUL, or with `nulLast` when their only NUL is not the last byte.
    CErrorState Text(uint32_t offset, uint32_t length, bool nulLast, CString& text) const;

    // Moves used behind the record.
    void Close() { Advance(); }

private:
    const uint8_t* mBuffer;
};

// Writes one record after another: Open zero-fills the record's extent, the
// fields go in at their offsets, Close moves used behind the record.
class CInfoWriter : public CInfoCursor {
public:
    CInfoWriter(uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
        : CInfoCursor(bufferLength, used), mBuffer(buffer) {}

    // Opens a record of `size` bytes at used and zero-fills it; a record
    // that does not fit gives `tooSmall` (-99980 unless a record says
    // otherwise) and leaves the buffer untouched.
    CErrorState Open(uint64_t size, int32_t tooSmall = eQvtError_BufferTooSmall);

    void PutU8(uint32_t offset, uint8_t value) { mBuffer[FieldAt(offset, 1)] = value; }
    // Sets `bits` in the byte at `offset`, for flags that share a byte.
    void SetBits(uint32_t offset, uint8_t bits) { mBuffer[FieldAt(offset, 1)] |= bits; }
    void PutU16(uint32_t offset, uint16_t value);
    void PutU32(uint32_t offset, uint32_t value);
    void PutU64(uint32_t offset, uint64_t value);
    void PutBytes(uint32_t offset, const void* bytes, uint32_t length);

    void Close() { Advance(); }

private:
    uint8_t* mBuffer;
};

} // namespace Qvt
