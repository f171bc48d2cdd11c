// Helpers for the image format's tests: golden bytes spelled out field by
// field from the record layouts, and the platform factory the data files need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Base/ErrorState.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/QvtInfoBase.h"

namespace Qvt::test {

inline constexpr int32_t kCorrupt = eQvtError_ImageCorrupt;

// A record's export, checked to fill exactly the size it announced.
inline std::vector<uint8_t> Export(const CQvtInfoBase& record)
{
    std::vector<uint8_t> bytes(record.GetSizeForExport());
    uint32_t used = 0;
    EXPECT_TRUE(record.Export(bytes.data(), static_cast<uint32_t>(bytes.size()), used).IsntError());
    EXPECT_EQ(used, bytes.size());
    return bytes;
}

// Imports `bytes` into `record`: its outcome, and the bytes consumed.
inline CErrorState Import(CQvtInfoBase& record, const std::vector<uint8_t>& bytes, uint32_t* used = nullptr)
{
    static const uint8_t kNoBytes[1] = {};
    uint32_t consumed = 0;
    const CErrorState error =
        record.Import(bytes.empty() ? kNoBytes : bytes.data(), static_cast<uint32_t>(bytes.size()), consumed);
    if (used != nullptr)
        *used = consumed;
    return error;
}

// `bytes` with `value` written little-endian over `width` bytes at `at`.
inline std::vector<uint8_t> Patch(std::vector<uint8_t> bytes, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Little-endian bytes appended field by field, independent of the code under
// test.
class Golden {
public:
    Golden& U8(uint8_t v) { return Put(v, 1); }
    Golden& U16(uint16_t v) { return Put(v, 2); }
    Golden& U32(uint32_t v) { return Put(v, 4); }
    Golden& U64(uint64_t v) { return Put(v, 8); }
    Golden& Text(const std::string& text)
    {
        mBytes.insert(mBytes.end(), text.begin(), text.end());
        return *this;
    }
    Golden& Zeros(size_t n)
    {
        mBytes.insert(mBytes.end(), n, 0);
        return *this;
    }
    // Zeros up to the next multiple of 16 counted from `recordStart`.
    Golden& PadFrom(size_t recordStart)
    {
        while ((mBytes.size() - recordStart) % 16 != 0)
            mBytes.push_back(0);
        return *this;
    }
    size_t Size() const { return mBytes.size(); }
    const std::vector<uint8_t>& Bytes() const { return mBytes; }

    // A data-file entry: size, position, length, name length, path, NUL, pad.
    Golden& FileEntry(uint64_t position, uint64_t length, const std::string& path)
    {
        const size_t start = Size();
        const uint32_t size = (22 + path.size() + 1 + 15) / 16 * 16;
        U32(size).U64(position).U64(length).U16(static_cast<uint16_t>(path.size() + 1));
        Text(path).U8(0).PadFrom(start);
        return *this;
    }
    // A data-file set's own 40 bytes.
    Golden& FileSet(uint32_t count, uint64_t total) { return U32(40).U32(count).U64(total).Zeros(24); }

    // ---- Mount-info records ----

    // The device record (296 bytes); `path` holds at most 259 bytes.
    Golden& DeviceRecord(uint32_t type, uint64_t size, const std::string& path)
    {
        U32(296).U32(0x10000).U32(type).U64(size).Text(path);
        return Zeros(260 - path.size()).Zeros(16);
    }
    // Bit 0 pageable, bit 1 format when mounted.
    Golden& MemDiskRecord(uint8_t flags, uint32_t choice)
    {
        return U32(32).U8(flags).Zeros(3).U32(choice).Zeros(20);
    }
    Golden& FileDeviceRecord(uint32_t cipher, uint32_t mode, uint32_t blockSize, uint64_t length)
    {
        return U32(32).U32(cipher).U32(mode).U32(blockSize).U64(length).Zeros(8);
    }
    // Bit 0 read-only.
    Golden& FileDiskRecord(uint8_t flags) { return U32(32).U8(flags).Zeros(27); }
    struct CdFields {
        uint32_t compress = 0, level = 0, blockSize = 102400;
        uint64_t uncompressed = 0;
        uint32_t indexOffset = 0, indexSize = 0;
        uint8_t dvd = 0;
    };
    Golden& CdRecord(const CdFields& f)
    {
        U32(48).U32(f.compress).U32(f.level).U32(f.blockSize).U64(f.uncompressed);
        return U32(f.indexOffset).U32(f.indexSize).U8(f.dvd).Zeros(15);
    }
    Golden& DvdRecord() { return U32(16).Zeros(12); }

    // ---- CD records ----

    Golden& SessionSetRecord(uint8_t sessionCount) { return U32(48).U8(sessionCount).Zeros(3 + 16 + 24); }
    Golden& SessionRecord(uint8_t sessionNO, uint16_t entityCount, uint32_t endSector, uint64_t subchannel)
    {
        return U32(32).U8(sessionNO).U8(0).U16(entityCount).U32(0).U32(endSector).U64(subchannel).Zeros(8);
    }
    struct EntityFields {
        uint8_t adrControl = 0x14, point = 0;
        uint8_t min = 0, sec = 0, frame = 0, zero = 0, pmin = 0, psec = 0, pframe = 0;
        uint16_t mode = 0, bytesPerSector = 0;
        uint32_t start = 0, end = 0, firstStored = 0, endStored = 0;
        uint64_t position = 0;
    };
    Golden& Entity(const EntityFields& e)
    {
        U16(64).U8(e.adrControl).U8(e.point).U8(0);
        U8(e.min).U8(e.sec).U8(e.frame).U8(e.zero).U8(e.pmin).U8(e.psec).U8(e.pframe);
        U16(e.mode).U16(e.bytesPerSector).Zeros(16);
        return U32(e.start).U32(e.end).U32(e.firstStored).U32(e.endStored).U64(e.position).Zeros(8);
    }
    Golden& EmptyCdText() { return U32(16).U32(0).Zeros(8); }
    // The session set of an ISO file of `sectors` 2048-byte sectors: one
    // session ending at `sectors` without subchannel data, the lead-in
    // entries 0xA0, 0xA1 and 0xA2 (at the MSF of `sectors`) and track 1
    // (mode 1 user data, stored from position 0, starting at 00:02:00).
    Golden& IsoSessionSet(uint32_t sectors)
    {
        const uint32_t frames = sectors + 150;
        const auto m = static_cast<uint8_t>(frames / 4500), s = static_cast<uint8_t>(frames / 75 % 60),
                   f = static_cast<uint8_t>(frames % 75);
        SessionSetRecord(1).SessionRecord(1, 4, sectors, 0xFFFFFFFF);
        Entity({.point = 0xA0, .pmin = 1});
        Entity({.point = 0xA1, .pmin = 1});
        Entity({.point = 0xA2, .pmin = m, .psec = s, .pframe = f});
        Entity({.point = 1, .pmin = 0, .psec = 2, .pframe = 0, .mode = 0x42, .bytesPerSector = 2048,
                .start = 0, .end = sectors, .firstStored = 0, .endStored = sectors, .position = 0});
        return EmptyCdText();
    }
    Golden& IndexSetRecord(uint32_t count) { return U32(32).U32(count).Zeros(24); }
    // A compress index; `offsets` holds its block count.
    Golden& IndexRecord(uint64_t origionStart, uint64_t origionEnd, uint64_t compressStart,
                        uint32_t compressLength, const std::vector<uint32_t>& offsets)
    {
        const size_t start = Size();
        const uint32_t size = static_cast<uint32_t>((48 + 4 * offsets.size() + 15) / 16 * 16);
        U32(size).U64(origionStart).U64(origionEnd).U32(static_cast<uint32_t>(offsets.size()));
        U64(compressStart).U32(compressLength).Zeros(12);
        for (uint32_t offset : offsets)
            U32(offset);
        return PadFrom(start);
    }

private:
    Golden& Put(uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            mBytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }

    std::vector<uint8_t> mBytes;
};

// Tests whose records hold data files: the user-mode platform factory lives
// for the test.
class ImageTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError()); }
    void TearDown() override { CCommonImpFactoryWin32::DestroyInstance(); }
};

} // namespace Qvt::test
