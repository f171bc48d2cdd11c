// The archive's encrypted region: a stream that encrypts what it writes to,
// and decrypts what it reads from, the stream attached under it, in 512-byte
// sectors at absolute positions (sector n covers bytes 512 n to 512 n + 511
// and is encrypted as sector number n). Its position is the inner stream's
// position. Whole sectors pass straight between the caller's buffer and the
// work buffer, up to 64 per inner transfer; only a partly covered first and
// last sector are read back, patched and written again, so the bytes around a
// write keep their value. The sector written last is kept in plain text, so
// that a write going on where the one before ended (members, their headers
// and data, one after the other) does not read it back.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt {

class CCipherStream : public CStream {
public:
    static constexpr uint32_t kSectorSize = CIPHER_BLOCK_SIZE;
    static constexpr uint32_t kBatchSectors = 64;
    static constexpr uint32_t kWorkBufferSize = kSectorSize * kBatchSectors;

    CCipherStream() = default;
    ~CCipherStream() override = default;

    // Takes a copy of a keyed context (its cipher, mode, key and IV) and
    // sizes the work buffer. -99975 when `context` has no key, -99998 when
    // memory runs out; the stream then has no key.
    CErrorState Init(const CCipherContext& context);
    bool IsInitialized() const { return mContext.IsKeyAttached(); }

    // -99975 before Init or with no inner stream; else the inner stream's
    // failure. A sector partly past the inner stream's end reads as zeros
    // there, both for the caller of Read and for the plain text that Write
    // patches.
    CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) override;
    CErrorState Write(uint32_t count, const void* buffer) override;
    // Flushes the inner stream.
    CErrorState Flush() override;
    // A new or no inner stream: the sector kept is forgotten.
    void Attach(CStream* inner) override;
    CStream* Detach() override;

private:
    CErrorState CheckReady() const;
    // The plain text of the sector at `start` into the work buffer's first
    // sector; `held` is how many of its bytes the inner stream holds.
    CErrorState LoadSector(uint64_t start, uint32_t& held);
    // Encrypts the work buffer's first sector and writes it at `start`,
    // keeping its plain text.
    CErrorState StoreSector(uint64_t start);
    // Forgets the sector kept if it lies in [start, end).
    void ForgetKeptSector(uint64_t start, uint64_t end);

    static constexpr uint64_t kNoSector = ~uint64_t{0};

    CCipherContext mContext;
    // The work buffer, then the plain text of the sector written last (at
    // mKeptSector, kNoSector when none). Released zero-filled.
    CSecureArray<uint8_t> mBuffer;
    uint64_t mKeptSector = kNoSector;
};

} // namespace Qvt
