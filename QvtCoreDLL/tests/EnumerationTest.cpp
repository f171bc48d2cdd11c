// The choice lists: every cipher, mode and compressor the library's
// factories hold, by index and by id, with the rows' names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "QvtCoreDLL/QvtCoreExports.h"

namespace {

using namespace Qvt::Core;

// Walks a list by index and checks that each row is also found by its id.
template <typename Row, typename Count, typename ByIndex, typename ById>
std::set<int32_t> Walk(Count count, ByIndex byIndex, ById byId)
{
    std::set<int32_t> ids;
    const uint32_t n = count();
    for (uint32_t i = 0; i < n; ++i) {
        Row row{};
        EXPECT_TRUE(byIndex(i, &row)) << i;
        EXPECT_NE(row.name, nullptr);
        EXPECT_NE(row.newInstanceFunc, nullptr);
        Row found{};
        EXPECT_TRUE(byId(static_cast<uint32_t>(row.id), &found));
        EXPECT_EQ(found.name, row.name);
        ids.insert(row.id);
    }
    Row untouched{-7, "untouched", nullptr};
    EXPECT_FALSE(byIndex(n, &untouched));
    EXPECT_FALSE(byId(1000, &untouched));
    EXPECT_EQ(untouched.id, -7);
    EXPECT_STREQ(untouched.name, "untouched");
    return ids;
}

TEST(Enumerations, ListEveryCipherModeAndCompressor)
{
    EXPECT_EQ(QvtGetCipherCount(), 10u);
    EXPECT_EQ((Walk<CipherInfo>(QvtGetCipherCount, QvtGetCipherInfo, QvtFindCipherInfo)),
              (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(QvtGetCipherModeCount(), 4u);
    EXPECT_EQ((Walk<CipherModeInfo>(QvtGetCipherModeCount, QvtGetCipherModeInfo, QvtFindCipherModeInfo)),
              (std::set<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(QvtGetCompressCount(), 1u);
    EXPECT_EQ((Walk<CompressInfo>(QvtGetCompressCount, QvtGetCompressInfo, QvtFindCompressInfo)),
              (std::set<int32_t>{1}));
}

TEST(Enumerations, AnIdOutsideTheTableIsNotFound)
{
    CipherInfo cipher{};
    EXPECT_FALSE(QvtFindCipherInfo(10, &cipher));
    EXPECT_FALSE(QvtFindCipherInfo(0xFFFFFFFF, &cipher));
    CompressInfo compress{};
    EXPECT_FALSE(QvtFindCompressInfo(0, &compress));
    EXPECT_FALSE(QvtGetCompressInfo(0xFFFFFFFF, &compress));
}

} // namespace
