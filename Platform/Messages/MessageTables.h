// The text of the shared tables under the state root's run/msg: a window's
// entry file (win/<handle>), the handle counter (last-window) and the
// registered names (names/<id>). Every process of the root, of any user,
// reads them, so they are outside input: a line that is not exactly what
// these writers produce is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Messages/MessageWindow.h"

namespace Qvt::Messages {

// Window handles are given from here upwards and never wrap; 0xFFFF
// (HWND_BROADCAST) lies below.
inline constexpr uint32_t kFirstWindowHandle = 0x10000;
inline constexpr UINT kFirstMessageId = 0xC000;
inline constexpr UINT kLastMessageId = 0xFFFF;
inline constexpr size_t kMaxMessageNameSize = 255;

// What a window's entry file says: the endpoint of its thread, its owner's
// uid and its kind. One line: "<16 hex digits> <uid> <top|hidden|message>\n".
struct WindowEntry {
    uint64_t endpoint = 0;
    uint32_t owner = 0;
    WindowKind kind = WindowKind::TopLevel;
};

std::string FormatWindowEntry(const WindowEntry& entry);
std::optional<WindowEntry> ParseWindowEntry(std::string_view text);

// An entry's file name: the handle as 8 upper-case hex digits.
std::string FormatHandleName(uint32_t handle);
std::optional<uint32_t> ParseHandleName(std::string_view name);

// The counter: the last handle given, as 8 upper-case hex digits and a line
// end; an empty file means none was given yet (0 here).
std::string FormatLastHandle(uint32_t handle);
std::optional<uint32_t> ParseLastHandle(std::string_view text);

// A registered name's file name: its id as 4 upper-case hex digits.
std::string FormatMessageIdName(UINT id);
std::optional<UINT> ParseMessageIdName(std::string_view name);

// A message name: 1 to 255 bytes, none of them 0.
bool ValidMessageName(std::string_view name);
// Names are equal when they differ at most in the case of ASCII letters.
bool SameMessageName(std::string_view a, std::string_view b);

} // namespace Qvt::Messages
