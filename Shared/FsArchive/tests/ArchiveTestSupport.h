// What the archive tests share: the factories the archive's build makes at
// start, an in-memory stream that records every transfer and can be made to
// fail, and a keyed AES context.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt::test {

// The platform, cipher and compressor factories, as the archive's modules
// make them at start.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
        ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError());
    }
    void TearDown() override
    {
        CCompressFactory::DestroyInstance();
        CCipherFactory::DestroyInstance();
        CCommonImpFactoryWin32::DestroyInstance();
    }
};

// A stream over a byte vector. Reads past the end come short; a write past
// the end extends it with zeros first. Each transfer is recorded; a chosen
// transfer can be made to fail.
class CMemoryStream : public CStream {
public:
    struct Transfer {
        char kind; // 'R' or 'W'
        uint64_t position;
        uint32_t count;
        friend bool operator==(const Transfer&, const Transfer&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Transfer& t)
        {
            return out << t.kind << ' ' << t.count << '@' << t.position;
        }
    };

    CMemoryStream() = default;
    explicit CMemoryStream(std::vector<uint8_t> bytes) : bytes(std::move(bytes))
    {
        mHighWater = this->bytes.size();
    }
    ~CMemoryStream() override
    {
        if (destroyed != nullptr)
            *destroyed = true;
    }

    CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) override
    {
        transfers.push_back({'R', mPosition, count});
        moved = 0;
        if (failReadAt && *failReadAt == mPosition)
            return CErrorState(eQvtError_FileRead, 23);
        const uint64_t held = mPosition < bytes.size() ? bytes.size() - mPosition : 0;
        moved = static_cast<uint32_t>(std::min<uint64_t>(held, count));
        if (moved != 0)
            std::memcpy(buffer, bytes.data() + mPosition, moved);
        std::memset(static_cast<uint8_t*>(buffer) + moved, 0, count - moved);
        mPosition += count;
        return {};
    }

    CErrorState Write(uint32_t count, const void* buffer) override
    {
        transfers.push_back({'W', mPosition, count});
        if (failWriteAt && *failWriteAt == mPosition)
            return CErrorState(eQvtError_FileWrite, 112);
        if (discard) {
            mPosition += count;
            return {};
        }
        if (bytes.size() < mPosition + count)
            bytes.resize(mPosition + count);
        std::memcpy(bytes.data() + mPosition, buffer, count);
        mPosition += count;
        RaiseHighWater(mPosition);
        return {};
    }

    CErrorState Flush() override
    {
        ++flushes;
        return {};
    }

    std::vector<uint8_t> bytes;
    std::vector<Transfer> transfers;
    std::optional<uint64_t> failReadAt;
    std::optional<uint64_t> failWriteAt;
    bool discard = false; // writes are counted, not kept
    int flushes = 0;
    bool* destroyed = nullptr;
};

// An AES context in ECB, keyed with bytes 1, 2, 3, ... and a zero IV.
inline void MakeAESContext(CCipherContext& context, uint8_t seed = 1)
{
    ASSERT_TRUE(context.Init(AES_ALGORITHM, ECB_MODE).IsntError());
    uint8_t key[128] = {};
    for (uint32_t i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(seed + i);
    const uint8_t iv[16] = {};
    ASSERT_TRUE(context.AttachKey(key, iv).IsntError());
}

// Deterministic bytes.
inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    for (auto& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 23);
    }
    return data;
}

inline std::string Hex(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

inline std::string Hex(const std::vector<uint8_t>& data) { return Hex(data.data(), data.size()); }
inline std::string Hex(const std::string& text)
{
    return Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The context's key (its first 32 bytes for AES).
inline std::vector<uint8_t> KeyOf(const CCipherContext& context)
{
    uint8_t key[128];
    context.GetKey(key);
    return std::vector<uint8_t>(key, key + context.GetKeySize());
}

} // namespace Qvt::test
