/*
 * Reads and writes the version check's values in the registry through CSettingsKey, which opens a
 * key for reading or, with its flag true, creates it for writing. The read helpers assign their
 * output only after a successful read, so a caller's preset value serves as the default.
 * ReadAutoUpdateSettings combines the stored interval, the date and the program's own proxy, and
 * falls back to the system's proxy. DecideFirstUseNotice turns the interval and the silence flag
 * into the notice's decision.
 */
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"

#include <cctype>
#include <cmath>
#include <cstdint>

#include "Base/Win32Error.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/Win32Time.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "Shared/Common/ProxyPassword.h"

namespace Qvt {
namespace {

using namespace Win32;

// Caps the text kept after "HTTP=" through substr's count.
constexpr size_t kMaxProxyText = 1024;

// A DWORD is reinterpreted as signed, so 0xFFFFFFFF reads as -1.
bool ReadDword(HKEY key, const char* name, int32_t& value)
{
    uint32_t data = 0;
    if (!ReadDwordValue(key, name, data))
        return false;
    value = static_cast<int32_t>(data);
    return true;
}

// Any nonzero value counts as true, 2 as well as 1.
bool ReadBool(HKEY key, const char* name, bool& value)
{
    int32_t number = 0;
    if (!ReadDword(key, name, number))
        return false;
    value = number != 0;
    return true;
}

// Opens with creation; if the key can be neither opened nor made, the write is dropped without a
// report.
void WriteDword(const char* name, int32_t value)
{
    const CSettingsKey key(HKEY_CURRENT_USER, kAutoUpdateKey, true);
    if (key.Get() != nullptr)
        WriteDwordValue(key.Get(), name, static_cast<uint32_t>(value));
}

// A missing "ProxyEnable" leaves `proxy` untouched. A 0 sets it off and stops there. Only an
// enabled proxy has its "ProxyServer" text parsed.
void ReadSystemProxy(SProxySettings& proxy)
{
    const CSettingsKey key(HKEY_CURRENT_USER, kInternetSettingsKey, false);
    bool enabled = false;
    if (!ReadBool(key.Get(), "ProxyEnable", enabled))
        return;
    proxy.enabled = enabled;
    if (!enabled)
        return;
    std::string server;
    if (ReadTextValue(key.Get(), "ProxyServer", server))
        ParseSystemProxy(server, proxy);
}

} // namespace

void ParseSystemProxy(std::string_view proxyServer, SProxySettings& proxy)
{
    // Works on an upper-cased copy, so "http=" is found too and the host comes out upper-cased.
    // Example: "http=proxy:8080;https=x:443" becomes "PROXY:8080;HTTPS=X:443", which gives host
    // PROXY and port 8080, since the digits stop at ';'.
    std::string text(proxyServer);
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t http = text.find("HTTP=");
    if (http != std::string::npos)
        text = text.substr(http + 5, kMaxProxyText);
    // The type is set before the checks, so even text that cannot be parsed leaves an HTTP proxy
    // with its host and port unchanged.
    proxy.type = PROXY_HTTP;
    const size_t colon = text.find(':');
    // "A:1" has 3 characters and is rejected here.
    if (text.size() <= 3 || colon == std::string::npos)
        return;
    proxy.host = text.substr(0, colon);
    size_t end = colon + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    // The digits are counted before converting; the loop is skipped beyond 10. "H:" (0 digits), an
    // 11-digit port and "H:2147483648" (above INT32_MAX) all give 80.
    const size_t digits = end - colon - 1;
    int64_t port = 0;
    for (size_t i = colon + 1; digits <= 10 && i < end; ++i)
        port = port * 10 + (text[i] - '0');
    const bool converts = digits >= 1 && digits <= 10 && port <= INT32_MAX;
    proxy.port = converts ? static_cast<int32_t>(port) : 80;
}

SAutoUpdateSettings ReadAutoUpdateSettings()
{
    SAutoUpdateSettings settings;
    settings.lastUpdateDate = ReadLastUpdateDate();
    {
        const CSettingsKey key(HKEY_CURRENT_USER, kAutoUpdateKey, false);
        // A missing value keeps the preset 7 days.
        ReadDword(key.Get(), "AutoUpdateInterval", settings.interval);
        SProxySettings& proxy = settings.proxy;
        ReadBool(key.Get(), "ProxyEnabled", proxy.enabled);
        if (proxy.enabled) {
            // Without its kind, host or port the proxy is off.
            if (!ReadDword(key.Get(), "ProxyType", proxy.type) || !ReadTextValue(key.Get(), "ProxyAddr", proxy.host) ||
                !ReadDword(key.Get(), "ProxyPort", proxy.port))
                proxy.enabled = false;
            // User and password are read even after the proxy was just switched off, and the
            // function still returns, so the system's proxy is not consulted then.
            ReadTextValue(key.Get(), "UserName", proxy.user);
            // A password that cannot be recovered is the empty one.
            if (key.Get() != nullptr)
                (void)ReadProxyPassword(key.Get(), proxy.password);
            return settings;
        }
    }
    // Reached when "ProxyEnabled" is missing or 0.
    ReadSystemProxy(settings.proxy);
    return settings;
}

double ReadLastUpdateDate()
{
    // Opened without creation, so a missing key reads as date 0.
    const CSettingsKey key(HKEY_CURRENT_USER, kAutoUpdateKey, false);
    if (key.Get() == nullptr)
        return 0;
    DWORD type = REG_NONE;
    double date = 0;
    DWORD size = sizeof date;
    // A stored value larger than 8 bytes does not fit the buffer and fails the query; a smaller
    // one fails the size test.
    if (RegQueryValueExA(key.Get(), "LastUpdateDate", nullptr, &type, reinterpret_cast<BYTE*>(&date), &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof date || !std::isfinite(date))
        return 0;
    return date;
}

void WriteLastUpdateDate(double date)
{
    const CSettingsKey key(HKEY_CURRENT_USER, kAutoUpdateKey, true);
    if (key.Get() == nullptr)
        return;
    // Stores the double's raw bytes, which is the form ReadLastUpdateDate expects.
    RegSetValueExA(key.Get(), "LastUpdateDate", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&date), sizeof date);
}

bool ReadAutoUpdateInterval(int32_t& days)
{
    const CSettingsKey key(HKEY_CURRENT_USER, kAutoUpdateKey, false);
    return ReadDword(key.Get(), "AutoUpdateInterval", days);
}

bool ReadDisableAutoUpdateMsgBox(bool& disabled)
{
    const CSettingsKey key(HKEY_CURRENT_USER, kAutoUpdateKey, false);
    return ReadBool(key.Get(), "DisableAutoUpdateMsgBox", disabled);
}

void WriteDisableAutoUpdateMsgBox(bool disabled)
{
    WriteDword("DisableAutoUpdateMsgBox", disabled ? 1 : 0);
}

void WriteAutoUpdateInterval(int32_t days)
{
    WriteDword("AutoUpdateInterval", days);
}

EFirstUseNotice DecideFirstUseNotice(bool manual, bool enabled, bool silenced)
{
    // Automatic checks being off forces silenced, so the stored silence flag matters only while
    // they are on.
    if (!enabled)
        silenced = true;
    // The four cases: enabled and not silenced gives Show; enabled and silenced gives GoOn;
    // disabled and manual gives Show; disabled and automatic gives Stop.
    if (!silenced || (manual && !enabled))
        return EFirstUseNotice::Show;
    return enabled ? EFirstUseNotice::GoOn : EFirstUseNotice::Stop;
}

EFirstUseNotice DecideFirstUseNotice(bool manual)
{
    // Preset to 7 so that a missing value counts as enabled; a stored 0 or a negative value
    // disables.
    int32_t interval = kDefaultAutoUpdateInterval;
    const bool enabled = !ReadAutoUpdateInterval(interval) || interval > 0;
    bool silenced = false;
    // The silence flag is read only while enabled, and a failed read leaves it false.
    if (enabled && !ReadDisableAutoUpdateMsgBox(silenced))
        silenced = false;
    return DecideFirstUseNotice(manual, enabled, silenced);
}

std::string ReadDownloadSource(const char* defaultText)
{
    const CSettingsKey key(HKEY_LOCAL_MACHINE, kQvtProductKey, false);
    std::string source;
    if (!ReadTextValue(key.Get(), "dlsrc", source))
        source = defaultText;
    return source;
}

double OleDateNow()
{
    // Local time as an OLE date, the same format as lastUpdateDate.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    double date = 0;
    SystemTimeToVariantTime(&now, &date);
    return date;
}

} // namespace Qvt
