// The version check's settings as the registry holds them, the system's
// proxy, the first-use notice's decision and the OLE dates of the last
// check.
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "Base/Win32Error.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/Win32Time.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"

namespace Qvt {
namespace {

using namespace Win32;

// ASSERT_EQ inside a void helper returns from the helper only, so a failed write stops here while
// the calling test goes on. RegCreateKeyExA opens the key, or creates it if it does not exist.
void SetValue(HKEY root, const char* path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetDword(const char* path, const char* name, DWORD value)
{
    SetValue(HKEY_CURRENT_USER, path, name, REG_DWORD, &value, sizeof value);
}

void SetText(HKEY root, const char* path, const char* name, const std::string& text)
{
    // The size includes the terminating NUL, as REG_SZ data does.
    SetValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

TEST(AutoUpdateSettings, DefaultsWithoutAnyKey)
{
    // With nothing stored: date 0, an interval of 7 days, the proxy off, and ReadDownloadSource
    // returning its default argument.
    const SAutoUpdateSettings settings = ReadAutoUpdateSettings();
    EXPECT_EQ(settings.lastUpdateDate, 0);
    EXPECT_EQ(settings.interval, 7);
    EXPECT_FALSE(settings.proxy.enabled);
    EXPECT_EQ(ReadDownloadSource("0"), "0");
}

TEST(AutoUpdateSettings, TheConfiguredProxyNeedsItsKindHostAndPort)
{
    SetDword(kAutoUpdateKey, "AutoUpdateInterval", 30);
    SetDword(kAutoUpdateKey, "ProxyEnabled", 1);
    SetDword(kAutoUpdateKey, "ProxyType", 3);
    SetText(HKEY_CURRENT_USER, kAutoUpdateKey, "ProxyAddr", "proxy.lan");
    SetDword(kAutoUpdateKey, "ProxyPort", 1080);
    SetText(HKEY_CURRENT_USER, kAutoUpdateKey, "UserName", "anna");
    SetText(HKEY_CURRENT_USER, kAutoUpdateKey, "UserPasswd", "plain-secret");
    // A system proxy that must not be read while ours is enabled.
    SetDword(kInternetSettingsKey, "ProxyEnable", 1);
    SetText(HKEY_CURRENT_USER, kInternetSettingsKey, "ProxyServer", "sys:3128");

    // The product's own proxy wins: the host and port come from ProxyAddr and ProxyPort, not from
    // "sys:3128".
    SAutoUpdateSettings settings = ReadAutoUpdateSettings();
    EXPECT_EQ(settings.interval, 30);
    EXPECT_TRUE(settings.proxy.enabled);
    EXPECT_EQ(settings.proxy.type, 3);
    EXPECT_EQ(settings.proxy.host, "proxy.lan");
    EXPECT_EQ(settings.proxy.port, 1080);
    EXPECT_EQ(settings.proxy.user, "anna");
    EXPECT_EQ(settings.proxy.password.View(), "plain-secret");

    // A port of another type counts as missing: the proxy is off, and the
    // system's is not taken instead.
    SetText(HKEY_CURRENT_USER, kAutoUpdateKey, "ProxyPort", "1080");
    settings = ReadAutoUpdateSettings();
    EXPECT_FALSE(settings.proxy.enabled);
    // "SYS" is what the system text would yield, uppercased, had it been taken.
    EXPECT_NE(settings.proxy.host, "SYS");
}

TEST(AutoUpdateSettings, TheSystemProxyWhenOursIsOff)
{
    SetDword(kAutoUpdateKey, "ProxyEnabled", 0);
    SetDword(kInternetSettingsKey, "ProxyEnable", 1);
    // In a per-protocol list only the http= entry is used; its host is uppercased and the type is
    // 0.
    SetText(HKEY_CURRENT_USER, kInternetSettingsKey, "ProxyServer", "ftp=f:21;http=web.lan:8080;https=s:443");
    SAutoUpdateSettings settings = ReadAutoUpdateSettings();
    EXPECT_TRUE(settings.proxy.enabled);
    EXPECT_EQ(settings.proxy.type, 0);
    EXPECT_EQ(settings.proxy.host, "WEB.LAN");
    EXPECT_EQ(settings.proxy.port, 8080);
    EXPECT_TRUE(settings.proxy.user.empty());

    SetDword(kInternetSettingsKey, "ProxyEnable", 0);
    // With the system proxy off as well, there is no proxy at all.
    EXPECT_FALSE(ReadAutoUpdateSettings().proxy.enabled);
}

TEST(AutoUpdateSettings, SystemProxyTextsAsTheInternetSettingsHoldThem)
{
    struct Case {
        const char* text;
        const char* host;
        int32_t port;
    };
    // A single address, or the http= entry of a list found without regard to case, is split at its
    // first colon. A text that is too short or has no colon leaves host and port at their empty
    // defaults. The port is the leading run of digits; it is 80 when there are no digits or they
    // do not convert, and 65536 is kept as read.
    const Case cases[] = {
        {"proxy:3128", "PROXY", 3128},
        {"HTTP=a:81;HTTPS=b:443", "A", 81},
        {"https=b:443;http=c:82", "C", 82},
        {"http=d", "", 0},               // 1 character after HTTP=: kept as it was
        {"e:", "", 0},                   // too short: kept as it was
        {"e.lan:", "E.LAN", 80},         // no digits: 80
        {"f:12ab", "F", 12},             // the run of digits
        {"g:99999999999", "G", 80},      // does not convert: 80
        {"h:2147483647", "H", 2147483647},
        {"i:65536", "I", 65536},         // kept; the check refuses it
        {"jjj", "", 0},                  // too short
        {"host.without.port", "", 0},    // no colon
        {"[::1]:8080", "[", 80},         // the first colon splits
    };
    for (const Case& c : cases) {
        SProxySettings proxy;
        ParseSystemProxy(c.text, proxy);
        // The type stays 0 in every case, since a system text has no kind of its own.
        EXPECT_EQ(proxy.type, 0) << c.text;
        EXPECT_EQ(proxy.host, c.host) << c.text;
        EXPECT_EQ(proxy.port, c.port) << c.text;
    }
}

TEST(AutoUpdateSettings, TheLastDateIsAnEightByteBinaryDouble)
{
    // 36526.75 is 2000-01-01 at 18:00. The fraction is exact in binary, so EXPECT_EQ can compare
    // the doubles.
    WriteLastUpdateDate(36526.75);
    EXPECT_EQ(ReadLastUpdateDate(), 36526.75);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kAutoUpdateKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    double stored = 0;
    DWORD size = sizeof stored;
    EXPECT_EQ(RegQueryValueExA(key, "LastUpdateDate", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The date is stored as REG_BINARY of exactly 8 bytes, the raw double.
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 8u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float single = 40000.0f;
    const uint8_t twelve[12] = {};
    // Each unusable stored value reads as 0, the same as no date at all: NaN, infinity, 4 or 12
    // bytes, and a REG_DWORD. With a positive interval, a date of 0 makes an automatic check due
    // at once.
    SetValue(HKEY_CURRENT_USER, kAutoUpdateKey, "LastUpdateDate", REG_BINARY, &nan, 8);
    EXPECT_EQ(ReadLastUpdateDate(), 0);
    SetValue(HKEY_CURRENT_USER, kAutoUpdateKey, "LastUpdateDate", REG_BINARY, &inf, 8);
    EXPECT_EQ(ReadLastUpdateDate(), 0);
    SetValue(HKEY_CURRENT_USER, kAutoUpdateKey, "LastUpdateDate", REG_BINARY, &single, 4);
    EXPECT_EQ(ReadLastUpdateDate(), 0);
    SetValue(HKEY_CURRENT_USER, kAutoUpdateKey, "LastUpdateDate", REG_BINARY, twelve, 12);
    EXPECT_EQ(ReadLastUpdateDate(), 0);
    SetDword(kAutoUpdateKey, "LastUpdateDate", 40000);
    EXPECT_EQ(ReadLastUpdateDate(), 0);
}

// The OLE dates of Python's datetime: days since 1899-12-30 with the time
// of day as a fraction.
TEST(AutoUpdateSettings, OleDatesAgreeWithPythonsDatetime)
{
    // SYSTEMTIME fields go year, month, day of week, day, hour, minute, second, milliseconds; the
    // day of week is 0 throughout.
    const SYSTEMTIME times[] = {
        {2000, 1, 0, 1, 0, 0, 0, 0},     {1899, 12, 0, 30, 0, 0, 0, 0},  {1900, 3, 0, 1, 12, 0, 0, 0},
        {2024, 2, 0, 29, 23, 59, 59, 999}, {2038, 1, 0, 19, 3, 14, 8, 0}, {9999, 12, 0, 31, 6, 0, 0, 0},
        {1970, 1, 0, 1, 18, 30, 15, 0},  {2026, 12, 0, 13, 11, 58, 57, 0},
    };
    std::ostringstream script;
    script << "import datetime\n"
              "e = datetime.datetime(1899, 12, 30)\n"
              "for t in [";
    for (const SYSTEMTIME& t : times)
        script << "(" << t.wYear << "," << t.wMonth << "," << t.wDay << "," << t.wHour << "," << t.wMinute << ","
               << t.wSecond << "),";
    script << "]:\n"
              "    d = datetime.datetime(*t) - e\n"
              "    print(repr(d.days + d.seconds / 86400))\n";
    // The script contains no single quote, so the shell passes it as one argument. The test needs
    // python3 and POSIX popen.
    const std::string command = "python3 -c '" + script.str() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    // The values are read back in the same order the script prints them.
    for (const SYSTEMTIME& t : times) {
        double expected = 0;
        ASSERT_EQ(std::fscanf(pipe.get(), "%lf", &expected), 1);
        double date = -1;
        ASSERT_TRUE(SystemTimeToVariantTime(&t, &date));
        EXPECT_NEAR(date, expected, 1e-9) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    }
    double date = 0;
    // Reaching EOF confirms the script printed exactly one value per time.
    EXPECT_EQ(std::fscanf(pipe.get(), "%lf", &date), EOF);

    SYSTEMTIME y2k = times[0];
    ASSERT_TRUE(SystemTimeToVariantTime(&y2k, &date));
    EXPECT_EQ(date, 36526.0);
    // February 29 of a non-leap year, month 13, hour 24 and year 99 all fail, and `date` keeps its
    // 5.
    for (SYSTEMTIME bad : {SYSTEMTIME{2023, 2, 0, 29, 0, 0, 0, 0}, SYSTEMTIME{2000, 13, 0, 1, 0, 0, 0, 0},
                           SYSTEMTIME{2000, 1, 0, 1, 24, 0, 0, 0}, SYSTEMTIME{99, 1, 0, 1, 0, 0, 0, 0}}) {
        date = 5;
        EXPECT_FALSE(SystemTimeToVariantTime(&bad, &date));
        EXPECT_EQ(date, 5);
    }
    // Now is after 2020 and before 2200.
    EXPECT_GT(OleDateNow(), 43831.0);
    EXPECT_LT(OleDateNow(), 109575.0);
}

TEST(AutoUpdateSettings, TheFirstUseNoticeOverIntervalSilenceAndManual)
{
    struct Case {
        bool manual, enabled, silenced;
        EFirstUseNotice decision;
    };
    // Read across the table, a manual check turns Stop into Show. Being silenced turns Show into
    // GoOn only when checks are enabled. A manual check of disabled checks shows the notice even
    // when silenced.
    const Case cases[] = {
        {false, true, false, EFirstUseNotice::Show},
        {false, true, true, EFirstUseNotice::GoOn},
        {false, false, false, EFirstUseNotice::Stop},
        {false, false, true, EFirstUseNotice::Stop},
        {true, true, false, EFirstUseNotice::Show},
        {true, true, true, EFirstUseNotice::GoOn},
        {true, false, false, EFirstUseNotice::Show},
        {true, false, true, EFirstUseNotice::Show}, // shown even when silenced
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideFirstUseNotice(c.manual, c.enabled, c.silenced), c.decision)
            << c.manual << c.enabled << c.silenced;

    // From the registry: nothing stored shows the notice.
    EXPECT_EQ(DecideFirstUseNotice(false), EFirstUseNotice::Show);
    WriteDisableAutoUpdateMsgBox(true);
    EXPECT_EQ(DecideFirstUseNotice(false), EFirstUseNotice::GoOn);
    // An interval of 0 counts as disabled. The -3 case below shows a negative interval does too,
    // since silenced and enabled would otherwise give GoOn.
    WriteAutoUpdateInterval(0);
    EXPECT_EQ(DecideFirstUseNotice(false), EFirstUseNotice::Stop);
    EXPECT_EQ(DecideFirstUseNotice(true), EFirstUseNotice::Show);
    WriteAutoUpdateInterval(-3);
    EXPECT_EQ(DecideFirstUseNotice(true), EFirstUseNotice::Show);
}

TEST(AutoUpdateSettings, TheDownloadSourceFromTheMachineKey)
{
    // The source is read from HKEY_LOCAL_MACHINE and returned as stored, '&' included. The
    // escaping in VersionRequestBody keeps it a single value.
    SetText(HKEY_LOCAL_MACHINE, kQvtProductKey, "dlsrc", "mirror&x=1");
    EXPECT_EQ(ReadDownloadSource("0"), "mirror&x=1");
}

} // namespace
} // namespace Qvt
