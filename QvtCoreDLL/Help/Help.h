// The help: every help button and help menu of the system opens the help
// file "QvtHelp.chm" through these, at its contents, its index, a search or
// the page of a topic id. The file is looked for beside the running program
// first and in the installation folder second.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Qvt::Core {

inline constexpr const char* kHelpFileName = "QvtHelp.chm";

// Topic ids run from kFirstHelpTopic to kLastHelpTopic; any other id shows
// the first topic's page.
inline constexpr uint32_t kFirstHelpTopic = 0x80000000;
inline constexpr uint32_t kLastHelpTopic = 0x80000018;

// The help file's path (Windows form, code page 936): beside the program
// when it is there; else in the folder of "QVTROOT" (HKLM
// "Software\Brennix\Qvtarken"), there or not; else beside the program.
std::string GetHelpFilePath();

// The page of a topic id ("/Intro/Intro.htm"); empty for an id of the
// range that has none.
std::string_view FindHelpPage(uint32_t topic);

// The five help exports; texts are UTF-8. None reports anything: what help
// cannot show, the help window shows empty.
void ShowHelpContents();
void ShowHelpIndex(const char* keyword);
void ShowHelpSearch(const char* text);
void ShowHelpTopic(uint32_t topic);
void CloseAllHelp();

} // namespace Qvt::Core
