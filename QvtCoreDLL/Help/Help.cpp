/*
 * Finds and opens the HTML Help file. GetHelpFilePath prefers the file beside the running program
 * and otherwise takes the installation folder's, and each Show function hands that path to one
 * HtmlHelpA command. Topic ids map to pages through a fixed table, and ids outside the range fall
 * back to the first topic. UTF-8 keywords and search text are converted to code page 936 before
 * the ANSI call gets them.
 */
#include "QvtCoreDLL/Help/Help.h"

#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/HtmlHelp.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/ModuleApi.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"

namespace Qvt::Core {
namespace {

using namespace Win32;

struct SHelpTopic {
    uint32_t topic;
    const char* page;
};

// Ids of the range without a row have no page.
constexpr SHelpTopic kHelpTopics[] = {
    {0x80000000, "/Intro/Intro.htm"},
    {0x8000000B, "/Manual/ImageBuilder.htm"},
    {0x8000000C, "/Manual/ImageBuilder.htm"},
    {0x8000000D, "/Manual/ImageBuilder.htm"},
    {0x8000000E, "/Manual/ImageBuilder.htm"},
    {0x8000000F, "/Manual/ImageBuilder.htm"},
    {0x80000010, "/Manual/ImageBuilder.htm"},
    {0x80000011, "/Manual/ImageBuilder.htm"},
    {0x80000012, "/Manual/ImageBuilder.htm"},
    {0x80000013, "/Manual/ImageWiper.htm"},
    {0x80000014, "/Manual/ImageDoctor.htm"},
    {0x80000015, "/Intro/Intro.htm"},
    {0x80000016, "/Manual/Setting.htm"},
    {0x80000017, "/AutoUpdate.htm"},
};

// The running program's folder with its final backslash; empty when the
// program's path cannot be told. Decoded by characters: a double-byte
// character's second byte may be 0x5C.
std::string ProgramFolder()
{
    // The buffer starts at 260 characters and doubles whenever the path fills it. For a
    // 300-character path, the first call returns 260, which is not below the size, so the buffer
    // grows to 520 and the second call returns 300.
    std::vector<char> buffer(260);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            std::string path(buffer.data(), length);
            size_t end = 0;
            // A lead byte skips its trail byte, so a 0x5C trail is never taken as a separator. end
            // stays one past the last real backslash, and a path with none yields an empty folder.
            for (size_t i = 0; i < path.size(); ++i) {
                if (Text::IsCp936LeadByte(static_cast<uint8_t>(path[i])) && i + 1 < path.size())
                    ++i;
                else if (path[i] == '\\')
                    end = i + 1;
            }
            return path.substr(0, end);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string Cp936Text(const char* utf8)
{
    std::string text;
    // Null input or text the code page cannot hold both give an empty string.
    if (utf8 == nullptr || Text::Cp936FromUtf8(utf8, text).IsError())
        return {};
    return text;
}

} // namespace

std::string GetHelpFilePath()
{
    // With an empty program folder this is the bare file name, which GetFileAttributesA resolves
    // against the current directory.
    const std::string besideProgram = ProgramFolder() + kHelpFileName;
    if (GetFileAttributesA(besideProgram.c_str()) != INVALID_FILE_ATTRIBUTES)
        return besideProgram;
    // The installation folder's file, there or not; without the setting,
    // the program's folder again.
    std::string installed;
    // If the installation setting cannot be read, the missing file beside the program is returned
    // anyway.
    if (InstallFolderFilePath(kHelpFileName, kQvtProductKey, kQvtRootValue, HKEY_LOCAL_MACHINE, installed).IsError())
        return besideProgram;
    return installed;
}

std::string_view FindHelpPage(uint32_t topic)
{
    // An id outside the range is replaced by the first topic. An id inside the range with no row
    // falls through to an empty view.
    if (topic < kFirstHelpTopic || topic > kLastHelpTopic)
        topic = kFirstHelpTopic;
    for (const SHelpTopic& row : kHelpTopics) {
        if (row.topic == topic)
            return row.page;
    }
    return {};
}

void ShowHelpContents()
{
    Ui::HtmlHelpA(GetHelpFilePath().c_str(), Ui::HH_DISPLAY_TOC, 0);
}

void ShowHelpIndex(const char* keyword)
{
    // A keyword the code page cannot hold opens the index without one.
    const std::string text = Cp936Text(keyword);
    // The converted text must stay alive until HtmlHelpA returns; it does as a local. A null
    // keyword or an empty conversion passes 0.
    Ui::HtmlHelpA(GetHelpFilePath().c_str(), Ui::HH_DISPLAY_INDEX,
                  keyword != nullptr && !text.empty() ? reinterpret_cast<uintptr_t>(text.c_str()) : 0);
}

void ShowHelpSearch(const char* text)
{
    const std::string query = Cp936Text(text);
    // The structure's size comes first. Text that cannot be converted searches with an empty
    // query.
    Ui::HH_FTS_QUERY search{sizeof(Ui::HH_FTS_QUERY), 0, query.c_str(), 0, 0, 0, 0, nullptr};
    Ui::HtmlHelpA(GetHelpFilePath().c_str(), Ui::HH_DISPLAY_SEARCH, reinterpret_cast<uintptr_t>(&search));
}

void ShowHelpTopic(uint32_t topic)
{
    // An empty page leaves just the file path followed by "::".
    const std::string path = GetHelpFilePath() + "::" + std::string(FindHelpPage(topic));
    Ui::HtmlHelpA(path.c_str(), Ui::HH_DISPLAY_TOPIC, 0);
}

void CloseAllHelp()
{
    // A null file with HH_CLOSE_ALL closes every help window this process opened.
    Ui::HtmlHelpA(nullptr, Ui::HH_CLOSE_ALL, 0);
}

} // namespace Qvt::Core
