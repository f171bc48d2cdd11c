// What the version check makes of the server's reply: the fields of its
// lines ("V:", "URL:", "NF:", "EM:"), whether a version text names a newer
// version than this program's, whether a download address may be opened,
// and the plain text of news written as rich text. Plain functions over
// untrusted bytes: any input gives an answer, never a fault.
#pragma once

#include <string>
#include <string_view>

namespace Qvt {

inline constexpr char kProgramVersionText[] = "2.10.00.89";

struct SVersionReply {
    std::string version = kProgramVersionText; // "V:", the last one
    std::string address;                       // "URL:", the last one
    std::string news;                          // "NF:" lines, joined by line breaks
    std::string message;                       // "EM:" lines, joined by line breaks
};

// Splits the reply into lines at CR, LF or CR LF and takes each line whose
// start matches a prefix, without regard to case, tested in the order V:,
// URL:, NF:, EM:; the field is the rest of the line.
SVersionReply ParseVersionReply(std::string_view reply);

// Reads "%d.%d.%d.%d" into four numbers that start as 2, 10, 0, 89; a
// number that does not fit 32 bits ends the reading there. Fewer than two
// numbers read: not newer. Otherwise the first of the four that differs
// from 2, 10, 0, 89, compared as unsigned 32-bit values, decides.
bool IsNewerVersion(std::string_view version);

// True for an address that the new-version dialog may open: an https URL
// with a host, and no spaces, control characters or backslashes.
bool IsDownloadAddress(std::string_view address);

// The reply's texts are code page 936, as all of the system's ANSI text:
// their UTF-8 for display, each undecodable byte as U+FFFD.
std::string DisplayTextFromReply(std::string_view text);

// News text as it is shown: text that starts with "{\rtf" loses its
// control words, groups of destinations that carry no text (font and colour
// tables, style sheets, "\*" groups, pictures), and its braces; "\par" and
// "\line" become line breaks, "\tab" a tab, "\'hh" the byte hh and "\uN"
// its character in code page 936 ("?" where there is none), the one
// fallback character after it skipped. Any other text is returned as it is.
std::string PlainTextFromRtf(std::string_view text);

} // namespace Qvt
