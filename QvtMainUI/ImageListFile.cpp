/*
 * Writes and reads the image list file through an ini document. WriteImageList converts every path
 * to code page 936 before it touches the document, then sets the warning, the count and one
 * numbered entry per path. ReadImageList reads the count, keeps only keys written as plain
 * decimals below it, orders them by index and decodes each value back to UTF-8.
 */
#include "QvtMainUI/ImageListFile.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "Platform/Text/Cp936.h"
#include "Platform/Win32/ProfileApi.h"

namespace Qvt {
namespace {

constexpr char kImagesSection[] = "Images";
constexpr char kCountKey[] = "Count";
constexpr char kLocationSection[] = "ImageLocation";
constexpr char kWarningSection[] = "警告信息";
constexpr char kWarningKey[] = "警告";
constexpr char kWarningText[] = "请不要随意修改此文件，除非你是计算机专家!!!\n\n";

// Gives the code page 936 bytes of a UTF-8 constant, or an empty string when the conversion fails.
std::string Cp936(const char* utf8)
{
    std::string bytes;
    return Text::Cp936FromUtf8(utf8, bytes).IsntError() ? bytes : std::string();
}

// The index a key names: decimal digits as the writer writes them (no sign,
// no leading zero), below 2^31.
std::optional<int32_t> IndexOf(const std::string& key)
{
    // At most 10 digits keeps stoll within int64, since INT32_MAX has 10 digits. "7" gives 7,
    // while "07", "-1", "+3" and an 11-digit key give nothing; "4294967295" passes here but is
    // refused below.
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0') ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int64_t index = std::stoll(key);
    return index <= INT32_MAX ? std::optional<int32_t>(static_cast<int32_t>(index)) : std::nullopt;
}

} // namespace

CErrorState WriteImageList(Win32::CIniDocument& file, const std::vector<CUtf8Text>& paths)
{
    // Every path is converted before any SetValue, so a failure returns with `file` untouched.
    std::vector<CCp936Text> stored;
    for (const CUtf8Text& path : paths) {
        CCp936Text bytes;
        if (const CErrorState converted = Text::ToCp936(path, bytes); converted.IsError())
            return converted;
        stored.push_back(std::move(bytes));
    }
    // The warning's text keeps its line feeds: the value ends the line.
    file.SetValue(Cp936(kWarningSection), Cp936(kWarningKey), Cp936(kWarningText));
    file.SetValue(kImagesSection, kCountKey, std::to_string(stored.size()));
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(stored.size());
    // Keys run from 0 in list order, so three paths become keys "0", "1" and "2" under a Count of
    // 3.
    for (size_t i = 0; i < stored.size(); ++i)
        entries.emplace_back(std::to_string(i), stored[i].Bytes());
    file.SetValues(kLocationSection, entries);
    return {};
}

std::vector<CUtf8Text> ReadImageList(const Win32::CIniDocument& file)
{
    const std::optional<std::string> countText = file.Value(kImagesSection, kCountKey);
    // The count as the profile calls read it, taken as signed.
    const int32_t count = countText ? static_cast<int32_t>(Win32::ProfileNumber(*countText)) : 0;
    std::map<int32_t, std::string> byIndex;
    // A missing, zero or negative count yields an empty list without looking at the entries.
    if (count > 0) {
        for (const auto& [key, value] : file.Entries(kLocationSection)) {
            const std::optional<int32_t> index = IndexOf(key);
            // Keys at or above the count are dropped, and gaps are allowed: with Count 3 and keys
            // 0, 2 and 5, only 0 and 2 are kept.
            if (index && *index < count)
                byIndex.emplace(*index, value); // the first of two equal keys stays
        }
    }
    std::vector<CUtf8Text> paths;
    // The map iterates in ascending index, so the result follows key order, not the order of lines
    // in the file.
    for (const auto& [index, value] : byIndex) {
        CUtf8Text path;
        if (!value.empty() && Text::ToUtf8(CCp936Text(value), path).IsntError())
            paths.push_back(std::move(path));
    }
    return paths;
}

} // namespace Qvt
