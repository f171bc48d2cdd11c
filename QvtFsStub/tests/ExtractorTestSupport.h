// What the extractor's tests share: archives appended to a program by the
// Python reference (fsarchive_ref.py), member names in code page 936, and
// the times a member's DOS date-time stands for.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Shared/FsArchive/tests/ArchiveFiles.h"

namespace Qvt::test {

// 2025-01-12 13:48:30 and 2017-01-12 13:48:30, local time.
inline constexpr uint32_t kNewer = 0x5A2C6E0F;
inline constexpr uint32_t kOlder = 0x4A2C6E0F;
inline constexpr uint32_t kFolder = 0x10;
inline constexpr uint32_t kReadOnly = 0x21;

// A member's name as stored: code page 936 bytes of `utf8`.
inline std::string Stored(const std::string& utf8)
{
    std::string cp936;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, cp936).IsntError()) << utf8;
    return cp936;
}

// The time `dosDateTime` stands for in the zone of TZ.
inline time_t LocalTimeOf(uint32_t dosDateTime)
{
    std::tm time{};
    time.tm_year = 80 + static_cast<int>(dosDateTime >> 25);
    time.tm_mon = static_cast<int>((dosDateTime >> 21) & 15) - 1;
    time.tm_mday = static_cast<int>((dosDateTime >> 16) & 31);
    time.tm_hour = static_cast<int>((dosDateTime >> 11) & 31);
    time.tm_min = static_cast<int>((dosDateTime >> 5) & 63);
    time.tm_sec = static_cast<int>(dosDateTime & 31) * 2;
    time.tm_isdst = -1;
    return std::mktime(&time);
}

inline time_t ModificationTime(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mtime;
}

// Writes `program`: the bytes of `stub` with an archive of `members` under
// the passphrase "secret" appended by the Python reference. `extra` adds
// keys to its manifest ("mutations").
inline void WritePythonArchive(const std::filesystem::path& program, const std::filesystem::path& stub,
                               const std::vector<Member>& members, const std::string& extra = {})
{
    std::string json = "{\"layout\": 2, \"stub\": \"" + stub.string() + "\", \"passphrase\": \"" +
                       Hex(std::string("secret")) + "\", \"key\": \"" + std::string(64, '1') + "\", \"iv\": \"" +
                       std::string(32, '2') + "\", \"count\": 1000, \"members\": [";
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        json += (i == 0 ? "" : ", ") + std::string("{\"name\": \"") + Hex(m.name) + "\", \"data\": \"" + Hex(m.data) +
                "\", \"attributes\": " + std::to_string(m.attributes) +
                ", \"datetime\": " + std::to_string(m.dateTime) + "}";
    }
    json += "]" + (extra.empty() ? std::string() : ", " + extra) + "}";
    const std::filesystem::path manifest = program.string() + ".json";
    WriteHostFile(manifest, json);
    ASSERT_TRUE(RunReference("write '" + manifest.string() + "' '" + program.string() + "'"));
    std::filesystem::remove(manifest);
}

} // namespace Qvt::test
