// The version check's settings: HKCU "Software\Brennix\Qvtarken\AutoUpdate"
// (the last check's time, the interval of automatic checks, the first-use
// notice's silence, the proxy), the system's proxy from the Internet
// Settings key when no proxy of our own is enabled, and the download source
// of HKLM. Values that are missing, of another type or unreadable take their
// defaults; nothing here reports a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QvtCoreDLL/Update/HttpClient.h"

namespace Qvt {

inline constexpr char kAutoUpdateKey[] = "Software\\Brennix\\Qvtarken\\AutoUpdate";
inline constexpr char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr int32_t kDefaultAutoUpdateInterval = 7;

struct SAutoUpdateSettings {
    double lastUpdateDate = 0; // OLE date, local time
    int32_t interval = kDefaultAutoUpdateInterval; // days
    SProxySettings proxy;
};

// The whole table; the system's proxy when "ProxyEnabled" is false.
SAutoUpdateSettings ReadAutoUpdateSettings();

// The system's proxy from the Internet Settings' "ProxyServer" text: the
// part after "HTTP=" when there is one (at most 1024 characters), upper-
// cased; host before the first ":", port the digits right after it (80 when
// there are none or they do not fit). A text of at most 3 characters or
// without ":" leaves host and port as they are. Type HTTP, no user.
void ParseSystemProxy(std::string_view proxyServer, SProxySettings& proxy);

// "LastUpdateDate": 8 bytes of REG_BINARY, a double. Any other size or
// type, NaN or an infinity reads as 0.
double ReadLastUpdateDate();
// Writes it, making the key when missing.
void WriteLastUpdateDate(double date);

// "AutoUpdateInterval" and "DisableAutoUpdateMsgBox" as the first-use notice
// reads them: false when missing or unreadable.
bool ReadAutoUpdateInterval(int32_t& days);
bool ReadDisableAutoUpdateMsgBox(bool& disabled);
// Writes, making the key when missing.
void WriteDisableAutoUpdateMsgBox(bool disabled);
void WriteAutoUpdateInterval(int32_t days);

// What the first-use notice does before a check. Enabled: automatic checks
// are on ("AutoUpdateInterval" above 0, or missing). Silenced: the notice
// was turned off ("DisableAutoUpdateMsgBox", false when missing), and
// always when automatic checks are off. The notice shows when it is not
// silenced, and for a manual check while automatic checks are off;
// otherwise the check goes on exactly when automatic checks are enabled.
enum class EFirstUseNotice { Show, GoOn, Stop };
EFirstUseNotice DecideFirstUseNotice(bool manual, bool enabled, bool silenced);
// The same from the registry.
EFirstUseNotice DecideFirstUseNotice(bool manual);

// "dlsrc" of HKLM "Software\Brennix\Qvtarken", or `defaultText`.
std::string ReadDownloadSource(const char* defaultText);

// The OLE date of the local time now.
double OleDateNow();

} // namespace Qvt
