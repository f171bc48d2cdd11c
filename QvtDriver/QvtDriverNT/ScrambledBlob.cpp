/*
 * Builds and checks the scrambled record laid out in the header. Saving zero-fills a record,
 * writes the length and payload, and stores the CRC while words 0 and 2 are still zero. It then
 * chains every word in place from a fresh seed. Loading makes no unscrambled copy: CUnchainedWords
 * recovers each plain word from two neighbouring stored words, so the length word, CRC and payload
 * are read straight from the stored bytes.
 */
#include "QvtDriver/QvtDriverNT/ScrambledBlob.h"

#include <cstring>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace Qvt {
namespace {

// Added to the tick count before mixing; any value serves, the seed is stored.
constexpr uint32_t kSeedConstant = 0x6A09E667;

constexpr CErrorState kBadBlob{eQvtError_RegistryValue};

uint32_t NewSeed()
{
    // Squaring and XOR three times spread the tick count over the whole word; the value only needs
    // to vary, because it is stored.
    uint32_t seed = static_cast<uint32_t>(ReadTickCount64()) + kSeedConstant;
    for (int i = 0; i < 3; ++i)
        seed ^= seed * seed;
    return seed;
}

// The plain words of a stored record, unchained one at a time.
class CUnchainedWords {
public:
    CUnchainedWords(const uint8_t* record, uint32_t words) : mRecord(record), mWords(words) {}

    uint32_t Count() const { return mWords; }
    uint32_t operator[](uint32_t i) const
    {
        const uint32_t stored = LoadLE32(mRecord + 4 * i);
        // Word 0 reads as 0, because the plain seed slot was zero when the CRC was taken.
        return i == 0 ? 0 : stored ^ LoadLE32(mRecord + 4 * (i - 1));
    }

private:
    const uint8_t* mRecord;
    uint32_t mWords;
};

} // namespace

CErrorState SaveScrambledBlob(const void* data, uint32_t length, CArray<uint8_t, 1>& record, uint32_t& total)
{
    QVT_ASSERT(data != nullptr || length == 0);
    const uint64_t size = ScrambledBlobSize(length);
    if (size > UINT32_MAX)
        return CErrorState(eQvtError_OutOfMemory);
    if (CErrorState error = record.SetSize(static_cast<uint32_t>(size)); error.IsError())
        return error;
    uint8_t* bytes = record.Data();
    // Zeroing leaves words 0 and 2 and the tail padding zero, matching what the loader feeds the
    // CRC.
    std::memset(bytes, 0, size);
    StoreLE32(bytes + 4, length);
    if (length != 0)
        std::memcpy(bytes + kBlobHeaderSize, data, length);
    StoreLE32(bytes + 8, CalcCRC32(bytes, size));

    // Example: with seed S and plain words 0, n, c, the stored words become S, S^n, S^n^c.
    uint32_t chain = NewSeed();
    for (uint64_t offset = 0; offset < size; offset += 4) {
        chain ^= LoadLE32(bytes + offset);
        StoreLE32(bytes + offset, chain);
    }
    total = static_cast<uint32_t>(size);
    return {};
}

CErrorState LoadScrambledBlob(const void* record, uint32_t total, CArray<uint8_t, 1>& payload, uint32_t& length)
{
    // A record shorter than the header or not a whole number of words would let the reads below
    // leave it.
    if (total < kBlobHeaderSize || total % 4 != 0)
        return kBadBlob;
    const CUnchainedWords words(static_cast<const uint8_t*>(record), total / 4);
    const uint32_t n = words[1];
    // The length word must match the record size exactly, which bounds every payload read to the
    // record; for total 20, only n from 5 to 8 passes.
    if (ScrambledBlobSize(n) != total)
        return kBadBlob;

    CCRC32 crc;
    for (uint32_t i = 0; i < words.Count(); ++i) {
        uint8_t plain[4];
        // Word 2 is fed as zero, as it was when the CRC was computed at save time.
        StoreLE32(plain, i == 2 ? 0 : words[i]);
        crc.Update(plain, sizeof plain);
    }
    if (crc.Value() != words[2])
        return kBadBlob;

    if (CErrorState error = payload.SetSize(n); error.IsError())
        return error;
    for (uint32_t offset = 0; offset < n; offset += 4) {
        uint8_t plain[4];
        StoreLE32(plain, words[(kBlobHeaderSize + offset) / 4]);
        // The last word may be partial: for n = 5 the loop copies 4 bytes, then 1.
        std::memcpy(payload.Data() + offset, plain, n - offset < 4 ? n - offset : 4);
    }
    length = n;
    return {};
}

} // namespace Qvt
