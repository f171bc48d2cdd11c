// The sending side: how a message reaches a window of another thread or
// process through the endpoint named in the window's entry, and how a
// waiting sender keeps serving sends to its own windows.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Messages/MessageFrame.h"
#include "Platform/Messages/MessageSocket.h"
#include "Platform/Messages/MessageTables.h"

namespace Qvt::Messages {

// A post waits this long for the receiving program to queue it; only a
// program that is stopped takes longer.
inline constexpr Win32::DWORD kPostTimeout = 5000;

// The request frame of a message, when its parameters can travel: wParam
// within 32 bits, lParam within 32 bits signed or unsigned, and
// WM_DEVICECHANGE's record (lParam not 0) of 12 to 2048 bytes by its size
// field. False with ERROR_INVALID_PARAMETER.
bool MakeRequest(FrameKind kind, uint32_t window, UINT message, WPARAM wParam, LPARAM lParam, Frame& request);

// WM_DEVICECHANGE's record copied from lParam (empty for other messages and
// a null lParam); false with ERROR_INVALID_PARAMETER for a bad size.
bool CopyRecord(UINT message, LPARAM lParam, std::vector<uint8_t>& record);

// The entry of a handle as ReadWindowEntry reads it, kept by the calling
// thread for the next call: a handle is never given again, so its entry
// only ever goes, and Exchange forgets it when the window does not answer.
std::optional<WindowEntry> LookUpWindowEntry(const std::string& folder, uint32_t handle);

// Sends a request to the window of `entry` and waits for the reply until the
// deadline. 0 with the reply, or the Win32 error: ERROR_INVALID_WINDOW_HANDLE
// when nobody listens there any more (the entry is then removed), when the
// endpoint is not the owner's or the receiver ends or breaks off the
// exchange; ERROR_TIMEOUT at the deadline (the connection closes, so a late
// answer is dropped).
Win32::DWORD Exchange(const std::string& folder, uint32_t handle, const WindowEntry& entry, const Frame& request,
                      const CDeadline& deadline, Frame& reply);

// Whether nobody listens at the window's endpoint any more; the entry (and a
// stale socket) are then removed.
bool ProbeDeadWindow(const std::string& folder, uint32_t handle, const WindowEntry& entry);

// Waits until `fd` is readable, handling sends to the calling thread's
// windows meanwhile (posts wait). False at the deadline.
bool WaitServing(int fd, const CDeadline& deadline);

// Whether the calling process may send to windows of that user without
// being refused: its own, or any when it runs as root.
bool MayReach(uint32_t owner);

} // namespace Qvt::Messages
