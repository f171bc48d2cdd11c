// Archive headers from arbitrary bytes, as a reader meets them in a damaged
// or hostile archive: through Assign, through Read from a plain stream and
// through Read from the cipher stream over the same bytes, for each header
// kind. A header either fails with a header code and is left empty, or holds
// exactly the bytes it was given, passes its kind's checks again and writes
// back to the same bytes. Nothing reads outside the input.
//
// Input: one byte choosing the kind (bits 0-1) and the path (bits 2-3), two
// bytes of offset (little-endian, at most the input's length), then the bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Shared/Cipher/CipherFactory.h"
#include "Shared/FsArchive/CipherStream.h"
#include "Shared/FsArchive/FSHeader.h"

using namespace Qvt;

namespace {

// A stream over a copy of the input; reads past its end come short.
class CBytesStream : public CStream {
public:
    explicit CBytesStream(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) { mHighWater = mBytes.size(); }

    CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) override
    {
        const uint64_t held = mPosition < mBytes.size() ? mBytes.size() - mPosition : 0;
        moved = static_cast<uint32_t>(std::min<uint64_t>(held, count));
        if (moved != 0)
            std::memcpy(buffer, mBytes.data() + mPosition, moved);
        std::memset(static_cast<uint8_t*>(buffer) + moved, 0, count - moved);
        mPosition += count;
        return {};
    }
    CErrorState Write(uint32_t count, const void* buffer) override
    {
        if (mBytes.size() < mPosition + count)
            mBytes.resize(mPosition + count);
        std::memcpy(mBytes.data() + mPosition, buffer, count);
        mPosition += count;
        RaiseHighWater(mPosition);
        return {};
    }
    CErrorState Flush() override { return {}; }

    const std::vector<uint8_t>& Bytes() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

std::unique_ptr<CFSHeader> NewHeader(uint8_t kind)
{
    switch (kind & 3) {
    case 1:
        return std::make_unique<CFSMainHeader>();
    case 2:
        return std::make_unique<CFSMainHeaderEx>();
    case 3:
        return std::make_unique<CFSMemberHeader>();
    default:
        return std::make_unique<CFSHeader>();
    }
}

// What every kind promises of a header it accepted.
void CheckAccepted(const CFSHeader& header, uint8_t kind, const uint8_t* expected)
{
    const uint32_t length = header.GetLength();
    if (length < CFSHeader::kPrefixSize || length > CFSHeader::kMaxLength || header.Validate().IsError())
        __builtin_trap();
    if ((kind & 3) == 1 && length != CFSMainHeader::kLength)
        __builtin_trap();
    if ((kind & 3) == 2 && length < CFSMainHeaderEx::kLength)
        __builtin_trap();
    if ((kind & 3) == 3 && (length < CFSMemberHeader::kMinLength || header.Data()[length - 1] != 0))
        __builtin_trap();
    if (expected != nullptr && std::memcmp(header.Data(), expected, length) != 0)
        __builtin_trap();
}

void CheckRefused(const CErrorState& error, const CFSHeader& header)
{
    const int32_t code = error.ErrorCode();
    if ((code != eQvtError_HeaderMalformed && code != eQvtError_UnknownFormat) || !header.IsEmpty())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool factoryMade = CCipherFactory::CreateInstance().IsntError();
    if (!factoryMade || size < 3 || size > 200000)
        return 0;
    const uint8_t kind = data[0];
    const uint8_t path = (data[0] >> 2) & 3;
    const uint32_t offset = std::min<uint32_t>(data[1] | data[2] << 8, static_cast<uint32_t>(size - 3));
    const std::vector<uint8_t> bytes(data + 3, data + size);
    const auto header = NewHeader(kind);

    if (path == 0) {
        const uint32_t count = static_cast<uint32_t>(bytes.size() - offset);
        const CErrorState error = header->Assign(bytes.data() + offset, count);
        if (error.IsError())
            CheckRefused(error, *header);
        else
            CheckAccepted(*header, kind, bytes.data() + offset);
        return 0;
    }

    if (path == 1) {
        CBytesStream stream(bytes);
        const CErrorState error = header->Read(stream, offset);
        if (error.IsError()) {
            CheckRefused(error, *header);
            return 0;
        }
        if (offset + uint64_t{header->GetLength()} > bytes.size())
            __builtin_trap();
        CheckAccepted(*header, kind, bytes.data() + offset);
        // Written back, it is the bytes it was read from.
        CBytesStream again(bytes);
        if (header->Write(again, offset).IsError() || again.Bytes() != bytes)
            __builtin_trap();
        return 0;
    }

    // The same bytes as ciphertext under a fixed key, read through the
    // cipher stream.
    CCipherContext context(AES_ALGORITHM, ECB_MODE);
    const uint8_t key[128] = {0x5A, 1, 2, 3};
    const uint8_t iv[16] = {};
    if (context.IsError() || context.AttachKey(key, iv).IsError())
        __builtin_trap();
    CCipherStream cipher;
    if (cipher.Init(context).IsError())
        __builtin_trap();
    auto* file = new CBytesStream(bytes);
    cipher.Attach(file);
    const CErrorState error = header->Read(cipher, offset);
    if (error.IsError()) {
        CheckRefused(error, *header);
        return 0;
    }
    CheckAccepted(*header, kind, nullptr);
    // Written back through the cipher stream, it reads the same.
    const std::vector<uint8_t> accepted(header->Data(), header->Data() + header->GetLength());
    if (header->Write(cipher, offset).IsError() || header->Read(cipher, offset).IsError() ||
        !std::equal(accepted.begin(), accepted.end(), header->Data()))
        __builtin_trap();
    return 0;
}
