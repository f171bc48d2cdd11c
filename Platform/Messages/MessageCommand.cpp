/*
 * Parses qvtmsg's arguments and carries out one of its forms: a system notice through the Notices
 * functions, a broadcast of a registered message, or a send or post to one handle. Each form first
 * checks its own argument count, then reads its numbers in order through CArguments. A form whose
 * count or numbers do not fit falls through to the usage text and status 2. A failing Win32 call
 * is reported through Failed with GetLastError and status 1.
 */
#include "Platform/Messages/MessageCommand.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "Base/LastError.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/Notices.h"
#include "Platform/Messages/WindowApi.h"

namespace Qvt::Messages {
namespace {

using namespace Win32;

constexpr const char* kUsage =
    "usage: qvtmsg logoff | shutdown | suspend | resume\n"
    "       qvtmsg registered NAME [WPARAM [LPARAM]]\n"
    "       qvtmsg send HANDLE MESSAGE [WPARAM [LPARAM [TIMEOUT]]]\n"
    "       qvtmsg post HANDLE MESSAGE [WPARAM [LPARAM]]\n";

// The time-out of a registered message's broadcast, as the programs use.
constexpr UINT kRegisteredTimeout = 5000;

// A decimal or 0x-prefixed hex number, possibly negative.
std::optional<int64_t> ParseNumber(const std::string& text)
{
    // Example: "-0x10" loses the sign, then the prefix, is parsed as 16 in base 16, and comes back
    // as -16.
    std::string_view digits(text);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative)
        digits.remove_prefix(1);
    int base = 10;
    // Requiring more than two characters means a bare "0x" stays decimal and fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // digits.empty() rejects "" and "-". The bounds let any 32-bit pattern through as a positive
    // value and allow negatives down to -0x80000000, so 4294967296 and -2147483649 both fail. A
    // second sign, as in "--5", fails in from_chars.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > (negative ? 0x80000000ull : 0xFFFFFFFFull))
        return std::nullopt;
    // value is at most 0xFFFFFFFF, so the int64_t cast and the negation are exact.
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

class CArguments {
public:
    CArguments(const std::vector<std::string>& arguments, size_t first) : mArguments(arguments), mNext(first) {}

    bool More() const { return mNext < mArguments.size(); }
    // The next number, or `fallback` when the arguments ended; false for one
    // that is not a number.
    bool Number(int64_t& value, int64_t fallback)
    {
        // When the arguments have run out, the fallback is used, so optional trailing numbers can
        // be read without checking the count.
        if (!More()) {
            value = fallback;
            return true;
        }
        // The index moves on even for a bad number, and value becomes 0; callers stop at the first
        // false.
        const std::optional<int64_t> parsed = ParseNumber(mArguments[mNext++]);
        value = parsed.value_or(0);
        return parsed.has_value();
    }
    // "broadcast" gives HWND_BROADCAST. Otherwise the argument must be a non-negative number, at
    // most 0xFFFFFFFF, which ULongToHwnd turns into a handle.
    bool Handle(HWND& window)
    {
        if (More() && mArguments[mNext] == "broadcast") {
            ++mNext;
            window = HWND_BROADCAST;
            return true;
        }
        int64_t value = 0;
        // The More() check makes a missing handle a failure; Number alone would accept it with the
        // fallback 0.
        if (!More() || !Number(value, 0) || value < 0)
            return false;
        window = ULongToHwnd(static_cast<DWORD>(value));
        return true;
    }

private:
    // Only a reference is held, so the vector must outlive the object; both uses are local to
    // RunMessageCommand.
    const std::vector<std::string>& mArguments;
    size_t mNext;
};

int Failed(std::ostream& err, const char* what)
{
    // GetLastError is read while the line is printed, so nothing may run between the failed call
    // and Failed.
    err << "qvtmsg: " << what << " failed: Win32 error " << GetLastError() << "\n";
    return 1;
}

// Any name other than the first three is sent as resume; RunMessageCommand passes only the four
// notice names.
int Notice(const std::string& name, std::ostream& out)
{
    NoticeOutcome outcome;
    const char* refused = "refused";
    if (name == "logoff") {
        outcome = SendLogOffNotice();
    } else if (name == "shutdown") {
        outcome = SendShutdownNotice();
    } else if (name == "suspend") {
        outcome = SendSuspendNotice();
        refused = "denied";
    } else {
        outcome = SendResumeNotice();
    }
    out << name << ": " << outcome.windows << " windows answered";
    // Resume has no refusals, so only the count of windows is printed for it.
    if (name != "resume")
        out << ", " << outcome.refusals << " " << refused;
    out << "\n";
    return 0;
}

} // namespace

int RunMessageCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    const std::string command = arguments.empty() ? std::string() : arguments[0];
    // Notices take no further arguments; for example "logoff now" falls through to usage.
    if (arguments.size() == 1 &&
        (command == "logoff" || command == "shutdown" || command == "suspend" || command == "resume"))
        return Notice(command, out);

    // Two to four arguments: the name, then an optional wParam and lParam read from index 2.
    if (command == "registered" && arguments.size() >= 2 && arguments.size() <= 4) {
        CArguments rest(arguments, 2);
        int64_t wParam = 0;
        int64_t lParam = 0;
        // wParam must not be negative, but lParam may be; for example -1 is passed as LPARAM -1.
        if (rest.Number(wParam, 0) && rest.Number(lParam, 0) && wParam >= 0) {
            // RegisterWindowMessageA returns 0 on failure.
            const UINT id = RegisterWindowMessageA(arguments[1].c_str());
            if (id == 0)
                return Failed(err, "registering the name");
            // No result pointer is passed, so the broadcast's answer is not collected;
            // kRegisteredTimeout bounds the wait.
            if (!SendMessageTimeoutA(HWND_BROADCAST, id, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam),
                                     SMTO_NORMAL, kRegisteredTimeout, nullptr))
                return Failed(err, "broadcast");
            out << "registered 0x" << std::hex << std::uppercase << id << std::dec << " sent to all windows\n";
            return 0;
        }
    }

    // send takes up to six arguments, the last being the timeout; post stops at five, after
    // lParam.
    if ((command == "send" && arguments.size() >= 3 && arguments.size() <= 6) ||
        (command == "post" && arguments.size() >= 3 && arguments.size() <= 5)) {
        // Reading starts at index 1, so Handle reads the HANDLE argument.
        CArguments rest(arguments, 1);
        HWND window = nullptr;
        int64_t message = 0;
        int64_t wParam = 0;
        int64_t lParam = 0;
        int64_t timeout = INFINITE;
        // The chain stops at the first bad argument. For post the timeout is never present, so it
        // falls back to INFINITE and goes unused.
        if (rest.Handle(window) && rest.Number(message, 0) && rest.Number(wParam, 0) && rest.Number(lParam, 0) &&
            rest.Number(timeout, INFINITE) && message >= 0 && wParam >= 0 && timeout >= 0) {
            if (command == "post") {
                if (!PostMessageA(window, static_cast<UINT>(message), static_cast<WPARAM>(wParam),
                                  static_cast<LPARAM>(lParam)))
                    return Failed(err, "post");
                return 0;
            }
            DWORD_PTR answer = 0;
            if (!SendMessageTimeoutA(window, static_cast<UINT>(message), static_cast<WPARAM>(wParam),
                                     static_cast<LPARAM>(lParam), SMTO_NORMAL, static_cast<UINT>(timeout), &answer))
                return Failed(err, "send");
            // The answer is printed signed, so a window that returns -1 shows -1.
            out << "answer " << static_cast<LRESULT>(answer) << "\n";
            return 0;
        }
    }

    err << kUsage;
    return 2;
}

} // namespace Qvt::Messages
