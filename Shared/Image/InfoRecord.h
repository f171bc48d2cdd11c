// A stored record's layout stated once: a constant table of its fields, each
// an offset in the record, a width and the member it holds, from which one
// codec reads, writes and clears them through the info cursor. A record
// keeps code of its own only for what a table cannot say: its size field, a
// count checked before anything is sized by it, nested records, arrays and
// texts.
//
//     struct CQvtThing::Layout {
//         static constexpr uint32_t kSize = 16;
//         static constexpr SInfoField<CQvtThing> kFields[] = {
//             Field<&CQvtThing::mFirst>(4),        // u32
//             Field<&CQvtThing::mSecond>(8),       // u64
//             Flag<&CQvtThing::mReadOnly>(15, 0x01),
//         };
//         static_assert(FieldsEnd(kFields) <= kSize);
//     };
//
// The table lives in a class nested in the record, which sees its members.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Base/QvtAssert.h"
#include "Shared/Image/InfoCursor.h"

namespace Qvt {

template <typename Record>
struct SInfoField {
    enum class EKind : uint8_t { Number, Count, Flag, Bytes };

    uint32_t offset;
    uint32_t width; // 1, 2, 4 or 8 for a number or count, 1 for a flag, the length of bytes
    EKind kind;
    uint8_t mask;   // a flag's bit in its byte
    uint64_t clear; // a number's value in a new record
    uint64_t (*get)(const Record& record);
    void (*set)(Record& record, uint64_t value);
    const uint8_t* (*bytesOf)(const Record& record);
    uint8_t* (*bytesIn)(Record& record);
};

namespace InfoRecordDetail {

template <auto Member>
struct SMember;

template <typename R, typename T, T R::*Member>
struct SMember<Member> {
    using Record = R;
    using Type = T;
};

} // namespace InfoRecordDetail

// A number member stored little-endian in `Width` bytes (its own size
// unless stated); `clear` is its value in a new record.
template <auto Member,
          uint32_t Width = sizeof(typename InfoRecordDetail::SMember<Member>::Type)>
constexpr auto Field(uint32_t offset, uint64_t clear = 0)
{
    using Record = typename InfoRecordDetail::SMember<Member>::Record;
    using Type = typename InfoRecordDetail::SMember<Member>::Type;
    static_assert(std::is_integral_v<Type> && !std::is_same_v<Type, bool>, "a number member");
    static_assert(Width == 1 || Width == 2 || Width == 4 || Width == 8);
    using Kind = typename SInfoField<Record>::EKind;
    return SInfoField<Record>{offset,
                              Width,
                              Kind::Number,
                              0,
                              clear,
                              [](const Record& record) { return static_cast<uint64_t>(record.*Member); },
                              [](Record& record, uint64_t value) { record.*Member = static_cast<Type>(value); },
                              nullptr,
                              nullptr};
}

// A member that counts the record's nested records or values: written and
// cleared as a number, but read by the record itself (ReadCount), which
// checks it before anything is sized by it and stores it once that is done.
template <auto Member,
          uint32_t Width = sizeof(typename InfoRecordDetail::SMember<Member>::Type)>
constexpr auto Count(uint32_t offset)
{
    auto field = Field<Member, Width>(offset);
    field.kind = decltype(field)::EKind::Count;
    return field;
}

// A bool member stored as the bit `mask` of the byte at `offset`; the other
// bits of the byte are ignored when read, and flags may share a byte.
template <auto Member>
constexpr auto Flag(uint32_t offset, uint8_t mask)
{
    using Record = typename InfoRecordDetail::SMember<Member>::Record;
    static_assert(std::is_same_v<typename InfoRecordDetail::SMember<Member>::Type, bool>, "a bool member");
    using Kind = typename SInfoField<Record>::EKind;
    return SInfoField<Record>{offset,
                              1,
                              Kind::Flag,
                              mask,
                              0,
                              [](const Record& record) { return uint64_t{record.*Member}; },
                              [](Record& record, uint64_t value) { record.*Member = value != 0; },
                              nullptr,
                              nullptr};
}

// A member array of bytes stored as they are; zeros in a new record.
template <auto Member>
constexpr auto Bytes(uint32_t offset)
{
    using Record = typename InfoRecordDetail::SMember<Member>::Record;
    using Type = typename InfoRecordDetail::SMember<Member>::Type;
    static_assert(std::is_array_v<Type> && sizeof(std::remove_extent_t<Type>) == 1, "a byte array member");
    using Kind = typename SInfoField<Record>::EKind;
    return SInfoField<Record>{offset,
                              static_cast<uint32_t>(sizeof(Type)),
                              Kind::Bytes,
                              0,
                              0,
                              nullptr,
                              nullptr,
                              [](const Record& record) { return reinterpret_cast<const uint8_t*>(record.*Member); },
                              [](Record& record) { return reinterpret_cast<uint8_t*>(record.*Member); }};
}

// The end of the table's last field: it must lie inside the record's fixed
// part.
template <typename Record, size_t N>
constexpr uint32_t FieldsEnd(const SInfoField<Record> (&fields)[N])
{
    uint32_t end = 0;
    for (const SInfoField<Record>& field : fields)
        end = field.offset + field.width > end ? field.offset + field.width : end;
    return end;
}

// The value of one field of the open record.
template <typename Record>
uint64_t ReadField(const CInfoReader& reader, const SInfoField<Record>& field)
{
    switch (field.width) {
    case 1:
        return reader.U8(field.offset);
    case 2:
        return reader.U16(field.offset);
    case 4:
        return reader.U32(field.offset);
    default:
        return reader.U64(field.offset);
    }
}

// The value of the table's count field in the open record.
template <typename Record, size_t N>
uint64_t ReadCount(const CInfoReader& reader, const SInfoField<Record> (&fields)[N])
{
    for (const SInfoField<Record>& field : fields) {
        if (field.kind == SInfoField<Record>::EKind::Count)
            return ReadField(reader, field);
    }
    QVT_ASSERT(!"a table with a count field");
    return 0;
}

// Reads every field of the table but its count from the open record into
// `record`.
template <typename Record, size_t N>
void ReadFields(const CInfoReader& reader, const SInfoField<Record> (&fields)[N], Record& record)
{
    using Kind = typename SInfoField<Record>::EKind;
    for (const SInfoField<Record>& field : fields) {
        if (field.kind == Kind::Bytes)
            std::memcpy(field.bytesIn(record), reader.Bytes(field.offset, field.width), field.width);
        else if (field.kind == Kind::Flag)
            field.set(record, reader.U8(field.offset) & field.mask);
        else if (field.kind == Kind::Number)
            field.set(record, ReadField(reader, field));
    }
}

// Writes every field of the table from `record` into the open record, which
// Open zero-filled.
template <typename Record, size_t N>
void WriteFields(CInfoWriter& writer, const SInfoField<Record> (&fields)[N], const Record& record)
{
    using Kind = typename SInfoField<Record>::EKind;
    for (const SInfoField<Record>& field : fields) {
        if (field.kind == Kind::Bytes) {
            writer.PutBytes(field.offset, field.bytesOf(record), field.width);
        } else if (field.kind == Kind::Flag) {
            if (field.get(record) != 0)
                writer.SetBits(field.offset, field.mask);
        } else {
            const uint64_t value = field.get(record);
            switch (field.width) {
            case 1:
                writer.PutU8(field.offset, static_cast<uint8_t>(value));
                break;
            case 2:
                writer.PutU16(field.offset, static_cast<uint16_t>(value));
                break;
            case 4:
                writer.PutU32(field.offset, static_cast<uint32_t>(value));
                break;
            default:
                writer.PutU64(field.offset, value);
                break;
            }
        }
    }
}

// Gives every field of the table its value of a new record.
template <typename Record, size_t N>
void ClearFields(const SInfoField<Record> (&fields)[N], Record& record)
{
    using Kind = typename SInfoField<Record>::EKind;
    for (const SInfoField<Record>& field : fields) {
        if (field.kind == Kind::Bytes)
            std::memset(field.bytesIn(record), 0, field.width);
        else
            field.set(record, field.clear);
    }
}

// A record of constant size `size` whose u32 at offset 0 says so: its
// fields read, its count (when the table has one) into `count`, and used
// moved behind it. -99971 when the size field says otherwise or the record
// runs past the buffer.
template <typename Record, size_t N>
CErrorState ImportFixedRecord(uint32_t size, const SInfoField<Record> (&fields)[N], Record& record,
                              const uint8_t* buffer, uint32_t bufferLength, uint32_t& used,
                              uint64_t* count = nullptr)
{
    CInfoReader reader(buffer, bufferLength, used);
    if (CErrorState error = reader.OpenFixed(size); error.IsError())
        return error;
    ReadFields(reader, fields, record);
    if (count != nullptr)
        *count = ReadCount(reader, fields);
    reader.Close();
    return {};
}

// Checks that `count` records of at least `minRecordSize` bytes each fit
// into the buffer behind used (-99971 otherwise), before a list is sized by
// the count.
inline CErrorState CheckRecordCount(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used, uint64_t count,
                                    uint32_t minRecordSize)
{
    if (count > UINT32_MAX)
        return CErrorState(eQvtError_ImageCorrupt);
    return CInfoReader(buffer, bufferLength, used).CheckCount(static_cast<uint32_t>(count), minRecordSize);
}

// Writes a record of `size` bytes that opens with its size at used and
// moves used behind it: the table's fields, then what `tail(writer)` writes
// behind them (arrays, texts). A buffer too small for it gives `tooSmall`
// and is left untouched.
template <typename Record, size_t N, typename Tail>
CErrorState ExportSizedRecord(uint32_t size, const SInfoField<Record> (&fields)[N], const Record& record,
                              uint8_t* buffer, uint32_t bufferLength, uint32_t& used, Tail tail,
                              int32_t tooSmall = eQvtError_BufferTooSmall)
{
    CInfoWriter writer(buffer, bufferLength, used);
    if (CErrorState error = writer.Open(size, tooSmall); error.IsError())
        return error;
    writer.PutU32(0, size);
    WriteFields(writer, fields, record);
    tail(writer);
    writer.Close();
    return {};
}

// The same for a record of fixed size, which the table says whole.
template <typename Record, size_t N>
CErrorState ExportFixedRecord(uint32_t size, const SInfoField<Record> (&fields)[N], const Record& record,
                              uint8_t* buffer, uint32_t bufferLength, uint32_t& used,
                              int32_t tooSmall = eQvtError_BufferTooSmall)
{
    return ExportSizedRecord(size, fields, record, buffer, bufferLength, used, [](CInfoWriter&) {}, tooSmall);
}

} // namespace Qvt
