// Helpers for the image format's tests: golden bytes spelled out field by
// field from the record layouts, and the platform factory the data files need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"

namespace Qvt::test {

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
