/*
 * Reads and writes the driver's scrambled registry records without the driver's code.
 * WriteScrambledValue builds the plain record: a zero word, the payload length, a zlib CRC-32 and
 * the payload padded to whole words. It then chains the words with XOR from a seed and stores them
 * through WriteRawValue. ReadScrambledValue undoes the chain on ReadRawValue's bytes and gives the
 * payload only when the size and the CRC agree. The CRC covers the plain record with its CRC word
 * set to zero.
 */
#include "QvtDriver/QvtDriverNT/tests/RegistryBlob.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "Platform/Kernel/ZwRegistry.h"
#include "QvtDriver/QvtDriverNT/RegKey.h"

namespace Qvt::test {
namespace {

// The result points into `text`, so `text` must outlive it; both lengths are in bytes, and the
// maximum also counts the terminating null.
Nt::UNICODE_STRING Counted(const std::u16string& text)
{
    return {static_cast<Nt::USHORT>(text.size() * 2), static_cast<Nt::USHORT>(text.size() * 2 + 2),
            const_cast<Nt::WCHAR*>(text.c_str())};
}

uint32_t Word(const Bytes& record, size_t i)
{
    // Little-endian word `i`; the top byte is widened first so that shifting it by 24 cannot reach
    // the sign bit of an int.
    return record[4 * i] | record[4 * i + 1] << 8 | record[4 * i + 2] << 16 | uint32_t{record[4 * i + 3]} << 24;
}

void SetWord(Bytes& record, size_t i, uint32_t value)
{
    for (size_t b = 0; b < 4; ++b)
        record[4 * i + b] = static_cast<uint8_t>(value >> (8 * b));
}

uint32_t ZlibCrc(const Bytes& bytes)
{
    // A start value of zero gives the standard CRC-32 of the whole buffer.
    return static_cast<uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

} // namespace

Bytes ReadRawValue(const std::u16string& keyPath, const std::u16string& name)
{
    CQvtRegKey key;
    if (key.Open(Counted(keyPath), kNoRelativeName, false, 0, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE) !=
        Nt::STATUS_SUCCESS)
        return {};
    // A value over 4096 bytes fails the query, so it also comes back empty.
    Bytes bytes(4096);
    Nt::ULONG type = 0, size = static_cast<Nt::ULONG>(bytes.size());
    if (key.QueryValue(Counted(name), &type, bytes.data(), &size) != Nt::STATUS_SUCCESS)
        return {};
    EXPECT_EQ(type, Nt::REG_BINARY);
    bytes.resize(size);
    return bytes;
}

void WriteRawValue(const std::u16string& keyPath, const std::u16string& name, const Bytes& bytes)
{
    // Each key on the path, as far as it is missing.
    for (size_t at = keyPath.find(u'\\', std::u16string(u"\\Registry\\Machine\\").size());
         at != std::u16string::npos; at = keyPath.find(u'\\', at + 1)) {
        // The search starts past the hive root, so the first prefix opened is, for example,
        // \Registry\Machine\SYSTEM; results are ignored because the key may already exist.
        CQvtRegKey parent;
        parent.Open(Counted(keyPath.substr(0, at)), kNoRelativeName, true, 0, Nt::KEY_ALL_ACCESS,
                    Nt::OBJ_CASE_INSENSITIVE);
    }
    CQvtRegKey key;
    ASSERT_EQ(key.Open(Counted(keyPath), kNoRelativeName, true, 0, Nt::KEY_ALL_ACCESS, Nt::OBJ_CASE_INSENSITIVE),
              Nt::STATUS_SUCCESS);
    ASSERT_EQ(key.SetValue(Counted(name), Nt::REG_BINARY, bytes.data(), static_cast<Nt::ULONG>(bytes.size())),
              Nt::STATUS_SUCCESS);
}

std::optional<Bytes> ReadScrambledValue(const std::u16string& keyPath, const std::u16string& name)
{
    const Bytes stored = ReadRawValue(keyPath, name);
    // A record needs its three header words and a whole number of words.
    if (stored.size() < 12 || stored.size() % 4 != 0)
        return std::nullopt;
    // Every stored word after the first is its plain word XOR the stored
    // word before it; word 0 is the seed.
    Bytes plain(stored.size());
    // Plain word 0 stays zero, as the writer left it, so the CRC below is taken over the same
    // bytes.
    for (size_t i = 1; i < stored.size() / 4; ++i)
        SetWord(plain, i, Word(stored, i) ^ Word(stored, i - 1));
    const uint32_t length = Word(plain, 1);
    const uint32_t crc = Word(plain, 2);
    SetWord(plain, 2, 0);
    // The size must be 12 plus the length rounded up to four, computed in 64 bits so that a huge
    // length cannot wrap; length 5 needs 20 bytes.
    if (((12 + uint64_t{length} + 3) & ~uint64_t{3}) != stored.size() || ZlibCrc(plain) != crc)
        return std::nullopt;
    return Bytes(plain.begin() + 12, plain.begin() + 12 + length);
}

void WriteScrambledValue(const std::u16string& keyPath, const std::u16string& name, const Bytes& payload,
                         uint32_t seed)
{
    // Zero-filled, so word 0, the CRC word and any padding are zero while the CRC is taken; a
    // 5-byte payload gives 20 bytes.
    Bytes plain(12 + (payload.size() + 3) / 4 * 4, 0);
    SetWord(plain, 1, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), plain.begin() + 12);
    SetWord(plain, 2, ZlibCrc(plain));
    Bytes stored(plain.size());
    uint32_t chain = seed;
    SetWord(stored, 0, seed);
    // Stored word i is the seed XOR plain words 1 to i, which the reader undoes by XOR with the
    // stored word before it.
    for (size_t i = 1; i < plain.size() / 4; ++i) {
        chain ^= Word(plain, i);
        SetWord(stored, i, chain);
    }
    WriteRawValue(keyPath, name, stored);
}

} // namespace Qvt::test
