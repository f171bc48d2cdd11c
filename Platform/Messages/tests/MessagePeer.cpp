// A scripted program with windows, for the process tests. It reads one
// command a line on stdin, answers one line on stdout, and logs every
// message its windows get as "got <handle> <message> <wParam> <lParam>"
// (plus " record <hex bytes>" for a device record). Handles are printed as 8
// hex digits, other numbers in decimal; numbers read may be 0x-prefixed.
//
//   window top|hidden|message [answer N|count] [sleep MS] [forward HANDLE MESSAGE]
//                                            -> window <handle>
//   destroy H                                -> destroyed <ok> <error>
//   register NAME                            -> id <id> <error>
//   send H MESSAGE WPARAM LPARAM TIMEOUT     -> sent <ok> <answer> <error> <ms>
//   post H MESSAGE WPARAM LPARAM             -> posted <ok> <error>
//   foreground H                             -> foreground <ok> <error>
//   broadcast MESSAGE WPARAM LPARAM TIMEOUT  -> broadcast <answers> <ms>
//   device arrival|removal MASK FLAGS        -> device <ok> <error>
//   exit
//
// A window's answer is N (default 1), or with "count" the number of
// messages it got so far; "sleep" delays the answer; "forward" first posts
// MESSAGE + 1 to HANDLE, then sends it MESSAGE and answers that answer plus 1.
//
// Started with --uid N it runs as that user (tests as root).
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Base/LastError.h"
#include "Platform/Messages/MessageTables.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/Notices.h"
#include "Platform/Messages/WindowApi.h"

using namespace Qvt::Win32;
using namespace Qvt::Messages;

namespace {

using Clock = std::chrono::steady_clock;

void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int64_t Number(std::istringstream& in)
{
    std::string word;
    in >> word;
    return std::strtoll(word.c_str(), nullptr, 0);
}

HWND Handle(std::istringstream& in)
{
    return ULongToHwnd(static_cast<DWORD>(Number(in)));
}

std::string Hex(HWND window)
{
    return FormatHandleName(HandleToULong(window));
}

long Elapsed(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void MakeWindow(std::istringstream& in)
{
    std::string kindWord;
    in >> kindWord;
    const WindowKind kind = kindWord == "message" ? WindowKind::MessageOnly
                            : kindWord == "hidden" ? WindowKind::Hidden
                                                   : WindowKind::TopLevel;
    LRESULT answer = 1;
    bool counting = false;
    int sleepMs = 0;
    HWND forwardTo = nullptr;
    UINT forwardMessage = 0;
    for (std::string option; in >> option;) {
        if (option == "answer")
            answer = Number(in);
        else if (option == "count")
            counting = true;
        else if (option == "sleep")
            sleepMs = static_cast<int>(Number(in));
        else if (option == "forward") {
            forwardTo = Handle(in);
            forwardMessage = static_cast<UINT>(Number(in));
        }
    }
    auto received = std::make_shared<LRESULT>(0);
    const HWND window = CreateMessageWindow(kind, [=](HWND self, UINT message, WPARAM wParam, LPARAM lParam) {
        std::ostringstream line;
        line << "got " << Hex(self) << " " << message << " " << wParam << " ";
        if (message == WM_DEVICECHANGE && lParam != 0) {
            const auto* record = reinterpret_cast<const uint8_t*>(lParam);
            line << "pointer record";
            const DWORD size = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam)->dbch_size;
            for (DWORD i = 0; i < size; ++i) {
                char byte[4];
                std::snprintf(byte, sizeof byte, " %02x", record[i]);
                line << byte;
            }
        } else {
            line << lParam;
        }
        Say(line.str());
        ++*received;
        if (sleepMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        if (forwardTo != nullptr) {
            PostMessageA(forwardTo, forwardMessage + 1, 0, 0);
            DWORD_PTR forwarded = 0;
            SendMessageTimeoutA(forwardTo, forwardMessage, 0, 0, SMTO_NORMAL, 5000, &forwarded);
            return static_cast<LRESULT>(forwarded) + 1;
        }
        return counting ? *received : answer;
    });
    Say("window " + (window != nullptr ? Hex(window) : "00000000") + " " + std::to_string(GetLastError()));
}

bool Run(const std::string& text)
{
    std::istringstream in(text);
    std::string command;
    in >> command;
    std::ostringstream out;
    if (command == "window") {
        MakeWindow(in);
        return true;
    }
    if (command == "exit")
        return false;
    if (command == "destroy") {
        const BOOL ok = DestroyWindow(Handle(in));
        out << "destroyed " << ok << " " << GetLastError();
    } else if (command == "register") {
        std::string name;
        in >> name;
        const UINT id = RegisterWindowMessageA(name.c_str());
        out << "id " << id << " " << GetLastError();
    } else if (command == "send") {
        const HWND window = Handle(in);
        const UINT message = static_cast<UINT>(Number(in));
        const WPARAM wParam = static_cast<WPARAM>(Number(in));
        const LPARAM lParam = static_cast<LPARAM>(Number(in));
        const UINT timeout = static_cast<UINT>(Number(in));
        const Clock::time_point start = Clock::now();
        DWORD_PTR answer = 0;
        SetLastError(0);
        const LRESULT ok = SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, timeout, &answer);
        out << "sent " << (ok ? 1 : 0) << " " << static_cast<LRESULT>(answer) << " " << GetLastError() << " "
            << Elapsed(start);
    } else if (command == "post") {
        const HWND window = Handle(in);
        const UINT message = static_cast<UINT>(Number(in));
        const WPARAM wParam = static_cast<WPARAM>(Number(in));
        const LPARAM lParam = static_cast<LPARAM>(Number(in));
        SetLastError(0);
        const BOOL ok = PostMessageA(window, message, wParam, lParam);
        out << "posted " << ok << " " << GetLastError();
    } else if (command == "foreground") {
        SetLastError(0);
        const BOOL ok = SetForegroundWindow(Handle(in));
        out << "foreground " << ok << " " << GetLastError();
    } else if (command == "broadcast") {
        const UINT message = static_cast<UINT>(Number(in));
        const WPARAM wParam = static_cast<WPARAM>(Number(in));
        const LPARAM lParam = static_cast<LPARAM>(Number(in));
        const DWORD timeout = static_cast<DWORD>(Number(in));
        const Clock::time_point start = Clock::now();
        int answers = 0;
        BroadcastMessage(message, wParam, lParam, timeout, [&](HWND, LRESULT) { ++answers; });
        out << "broadcast " << answers << " " << Elapsed(start);
    } else if (command == "device") {
        std::string change;
        in >> change;
        const DWORD mask = static_cast<DWORD>(Number(in));
        const WORD flags = static_cast<WORD>(Number(in));
        SetLastError(0);
        const BOOL ok = BroadcastDeviceChange(change == "arrival" ? VolumeChange::Arrival : VolumeChange::Removal,
                                              mask, flags);
        out << "device " << ok << " " << GetLastError();
    } else {
        out << "unknown " << command;
    }
    Say(out.str());
    return true;
}

// Becomes the user `uid`, with the primary group its account gives.
void DropTo(uid_t uid)
{
    const passwd* account = ::getpwuid(uid);
    if (account == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 ||
        ::setuid(uid) != 0) {
        std::perror("MessagePeer: dropping to the user");
        std::exit(3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--uid") == 0)
        DropTo(static_cast<uid_t>(std::atoi(argv[2])));
    const int wake = MessageWakeFd();
    std::string pending;
    for (;;) {
        pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0)
            continue;
        if (ready[1].revents != 0)
            PumpMessages(0);
        if (ready[0].revents != 0) {
            char chunk[512];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0)
                return 0;
            pending.append(chunk, static_cast<size_t>(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!Run(line))
                    return 0;
            }
        }
    }
}
