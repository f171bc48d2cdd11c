// The help viewer: what the HTML Help control was to the system. The help
// "file" here is a folder named like the compiled help file, holding the
// pages as HTML files; HtmlHelpA shows them in one help window per process
// (local files only, nothing is loaded from the network) and closes it again.
// Tests record the calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Win32Types.h"

class QWidget;

namespace Qvt::Ui {

using Win32::UINT;

// Commands.
inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
inline constexpr UINT HH_DISPLAY_TOC = 0x0001;
inline constexpr UINT HH_DISPLAY_INDEX = 0x0002;
inline constexpr UINT HH_DISPLAY_SEARCH = 0x0003;
inline constexpr UINT HH_CLOSE_ALL = 0x0012;

// The search query of HH_DISPLAY_SEARCH, with the platform's fields.
struct HH_FTS_QUERY {
    int cbStruct;                      // sizeof(HH_FTS_QUERY)
    Win32::BOOL fUniCodeStrings;       // 0: the texts are ANSI
    Win32::LPCSTR pszSearchQuery;      // the text to search for
    Win32::LONG iProximity;
    Win32::BOOL fStemmedSearch;
    Win32::BOOL fTitleOnly;
    Win32::BOOL fExecute;
    Win32::LPCSTR pszWindow;
};

// The help folder's pages for the table of contents and the index.
inline constexpr const char* kHelpContentsPage = "Contents.htm";
inline constexpr const char* kHelpIndexPage = "Index.htm";

// Shows help. Texts are ANSI, that is code page 936; `file` is a Windows
// path. HH_DISPLAY_TOPIC: `file` is the help folder, optionally followed by
// "::" and a page ("/Intro/Intro.htm"); without a page the contents page is
// shown. HH_DISPLAY_TOC: the contents page. HH_DISPLAY_INDEX: the index page,
// at the keyword that `data` points to (null: none). HH_DISPLAY_SEARCH: `data`
// points to an HH_FTS_QUERY; its text goes into the window's find box and is
// searched for in the contents page. HH_CLOSE_ALL: the help window closes
// (`file` and `data` are not used). A page that is missing, or lies outside
// the help folder, leaves the window empty.
//
// Answers true when the help window shows (or, for HH_CLOSE_ALL, is gone);
// false for an unknown command or a process without an application. Off the
// user-interface thread it runs there.
bool HtmlHelpA(const char* file, UINT command, uintptr_t data);

// One call as a recorder sees it: the file as given and, for the index and
// the search, the keyword or search text (empty when absent).
struct SHtmlHelpCall {
    std::string file;
    UINT command;
    std::string text;

    bool operator==(const SHtmlHelpCall&) const = default;
};

// Records every HtmlHelpA call for as long as it lives (one at a time); the
// calls still show their help.
class CHtmlHelpRecorder {
public:
    CHtmlHelpRecorder();
    ~CHtmlHelpRecorder();
    CHtmlHelpRecorder(const CHtmlHelpRecorder&) = delete;
    CHtmlHelpRecorder& operator=(const CHtmlHelpRecorder&) = delete;

    std::vector<SHtmlHelpCall> Calls() const;
};

// The help window while it exists, for tests (a top-level widget named
// "frmHelp" holding "browser", "edtFind" and "btnFind"); null otherwise.
QWidget* HelpWindow();

} // namespace Qvt::Ui
