// Helpers for the text and path tests: a drive map set for one test, and
// code page 936 bytes written as UTF-8 in the source.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/DriveMap.h"

namespace Qvt::Text::test {

// Sets the process's drive map for the life of the object, then puts the
// default back.
class ScopedDriveMap {
public:
    explicit ScopedDriveMap(const std::vector<SDriveMapping>& mappings)
    {
        EXPECT_EQ(SetDriveMap(mappings), CErrorState());
    }
    ~ScopedDriveMap() { ResetDriveMap(); }
    ScopedDriveMap(const ScopedDriveMap&) = delete;
    ScopedDriveMap& operator=(const ScopedDriveMap&) = delete;
};

inline std::string Cp936(std::string_view utf8)
{
    std::string bytes;
    EXPECT_EQ(Cp936FromUtf8(utf8, bytes), CErrorState()) << utf8;
    return bytes;
}

inline std::string Utf8(std::string_view cp936)
{
    std::string text;
    EXPECT_EQ(Utf8FromCp936(cp936, text), CErrorState());
    return text;
}

} // namespace Qvt::Text::test

namespace Qvt {
// Error pairs in test messages.
inline void PrintTo(const CErrorState& error, std::ostream* out)
{
    *out << "{" << error.ErrorCode() << ", " << error.SystemError() << "}";
}
} // namespace Qvt
