// The encrypting layer of an image's stream stack. The stream is cut into
// cipher blocks of CipherBlockSize() (512) bytes; block k covers bytes
// k * 512 to k * 512 + 511 and is encrypted as sector k, so any block can be
// read or rewritten on its own. A read takes its whole blocks from the lower
// stream in one call, into the caller's buffer, and decrypts them there; a
// write hands them down at most 64 per call, encrypted in the work buffer;
// once EncryptRunsAside is called, a write that holds at least two runs of
// kBlocksPerRun hands down a run per call instead, each run encrypted on a
// second thread while the one before goes down (for a writer of long
// stretches, such as a new disk's zero fill). A
// write that starts or ends inside a block merges the new bytes into that
// block's decrypted contents. The length is the image's
// data-stream length, which writes past the end raise in the mount info too.
#pragma once

#include <cstdint>
#include <memory>

#include "Base/QvtArray.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/SideEncryptor.h"

namespace Qvt {

class CQvtFileDeviceMountInfo;

class CQvCipherStream : public CQvtStream {
public:
    // Blocks a write hands to the lower stream per call: the work buffer's
    // size.
    static constexpr uint32_t kBlocksPerCall = 64;
    // Blocks per run of a long write.
    static constexpr uint32_t kBlocksPerRun = 256;

    ~CQvCipherStream() override;

    // Lets long writes encrypt their next run on a second thread.
    void EncryptRunsAside() { mRunsAside = true; }

    // A context for the mount info's cipher and mode, keyed from the
    // CipherKeyExport in `exportedContext`; its failure (-99966, -99998,
    // -99980) and a failed work buffer (-99998) stay in the pair.
    CQvCipherStream(CQvtFileDeviceMountInfo* mountInfo, const uint8_t* exportedContext,
                    uint32_t sizeContext);

    // Beyond Length(): -99949, position unchanged. A later failure leaves
    // the position behind the last piece delivered (the head block, the
    // run of whole blocks, the tail block); the caller's bytes of the
    // failed piece are undefined.
    CErrorState Read(uint32_t length, void* buffer) override;
    // A failure leaves the position behind the last piece written and the
    // lengths as they were.
    CErrorState Write(uint32_t length, const void* buffer) override;

private:
    CQvtFileDeviceMountInfo* FileDeviceMountInfo() const;
    // Moves `blocks` whole blocks at `position` of the lower stream: read
    // into `into`, written from the work buffer.
    CErrorState ReadLower(uint64_t position, uint32_t blocks, uint8_t* into);
    CErrorState WriteLower(uint64_t position, uint32_t blocks, const uint8_t* from);
    // The whole blocks of a long write, `blocks` of them from `in` at
    // Position(), run by run; the position follows each run written.
    CErrorState WriteRuns(const uint8_t*& in, uint32_t& length, uint32_t blocks);
    // The block that holds Position() is read and decrypted into the work
    // buffer; `length` of its bytes from Position() go to `out`.
    CErrorState ReadPartialBlock(uint32_t length, uint8_t* out);
    // `length` bytes go into the block that holds Position(), at their
    // place, and the block is written back. With `absentIsZero` a block
    // beyond the lower stream's data starts as zero bytes.
    CErrorState WritePartialBlock(uint32_t length, const uint8_t* in, bool absentIsZero);

    CCipherContext mCipherContext;
    uint32_t mBlockSize;
    // Plaintext passes through it; zero-filled when released.
    CArray<uint8_t> mWorkBuffer;
    // The two runs of a long write (ciphertext only) and the thread that
    // encrypts the next run, made at the first long write.
    CArray<uint8_t> mRuns[2];
    std::unique_ptr<CSideEncryptor> mSideEncryptor;
    bool mRunsAside = false;
};

} // namespace Qvt
