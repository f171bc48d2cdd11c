// Helpers of the ISO 9660 builder's tests: a builder over a file system in
// memory with a fixed clock in UTC, and short views of a finished tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoMemoryFileSource.h"

namespace Qvt::test {

// 2024-03-01 12:00:00 UTC.
constexpr int64_t kIsoTestBuildTime = 1709294400;

// Local time in UTC.
inline bool IsoUtcLocalTime(int64_t time, std::tm& local)
{
    local = IsoUtcTime(time);
    return true;
}

// The 7-byte date of a moment in UTC.
inline std::vector<uint8_t> IsoUtcDateBytes(int64_t time)
{
    uint8_t bytes[7];
    IsoDate(IsoLocalDateOf(time, IsoUtcLocalTime), bytes);
    return {bytes, bytes + 7};
}

inline IsoBuilderSeams IsoTestSeams(IsoFileSource& files, int64_t now = kIsoTestBuildTime)
{
    return {&files, [now] { return now; }, IsoUtcLocalTime};
}

struct IsoBuilderDeleter {
    void operator()(IsoBuilder* builder) const { delete builder; }
};
using IsoBuilderPtr = std::unique_ptr<IsoBuilder, IsoBuilderDeleter>;

inline IsoBuilderPtr MakeIsoBuilder(const IsoBuilderSeams& seams)
{
    IsoBuilderPtr builder(new IsoBuilder(seams));
    EXPECT_TRUE(builder && builder->IsntError());
    return builder;
}

// The code page 936 bytes of a UTF-8 text (test data only).
std::string Cp936(const std::string& utf8);

// The subdirectory whose name (UTF-8) is `name`; null when none.
IsoDirectory* IsoChild(const IsoDirectory* directory, const std::string& name);
// The entry whose long name (UTF-8) is `name`; null when none.
IsoDirEntry* IsoEntry(const IsoDirectory* directory, const std::string& name);

// The identifiers of a directory's entries in ISO 9660 order; "." and ".."
// shown as such.
std::vector<std::string> IsoIdentifiers(const IsoDirectory* directory);
// The long names (UTF-8) in list order, or in Joliet order.
std::vector<std::string> IsoNames(const IsoDirectory* directory);
std::vector<std::string> IsoJolietNames(const IsoDirectory* directory);
// The names (UTF-8) of the subdirectories, in creation order.
std::vector<std::string> IsoSubdirectoryNames(const IsoDirectory* directory);

} // namespace Qvt::test
