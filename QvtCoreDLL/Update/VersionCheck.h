// The version check: asks the maker's server whether a newer version
// exists and, when one does, shows what is new and offers its download
// page. Started automatically by the console's timer (silent about
// failures, only once its interval has passed) or by hand (always, and
// every outcome is reported). The exchange runs on a thread of its own
// while the calling user-interface thread keeps handling its events; by
// hand it runs under the busy dialog, whose Cancel button aborts it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QvtCoreDLL/Update/HttpClient.h"
#include "QvtCoreDLL/Update/VersionReply.h"

namespace Qvt {

inline constexpr char kVersionCheckEndpoint[] = "https://brennix.example/checkversion.php";
inline constexpr uint32_t kProductNumber = 10000;
inline constexpr char kVersionRequestContentType[] = "application/x-www-form-urlencoded";
inline constexpr char kVersionCheckWaitText[] = "请稍候，程序正在检测新版本......";
inline constexpr char kVersionCheckFailedText[] = "检测新版本失败，可能是网络不通或防火墙配置错误";
inline constexpr char kLatestVersionText[] = "您现在正在使用的Ormavel就是最新版本!";

// Where and how long the check asks: the endpoint and the limits, which the
// state root's "config/version-check" may set for tests and administrators
// (lines "endpoint URL", "connect-timeout SECONDS", "timeout SECONDS";
// seconds may have a fraction; anything else is ignored).
struct SVersionCheckConfig {
    std::string endpoint = kVersionCheckEndpoint;
    SHttpLimits limits;
};
SVersionCheckConfig ReadVersionCheckConfig();

// The request body: prod, myver and dlsrc, each value percent-encoded.
std::string VersionRequestBody(std::string_view downloadSource);

enum class EVersionExchange { Answered, Failed, Cancelled };

class TAutoUpdateThread;
namespace Ui {
class CEventWait;
}

// Waits for the thread's end, which wakes `ended`, while the caller's
// events keep running: by hand under the busy dialog with `waitText`,
// whose Cancel aborts the exchange; automatically in the event loop. When
// the application ends meanwhile the exchange is aborted. Off the user-
// interface thread, or without an application, it simply joins the thread.
void WaitForUpdateThread(TAutoUpdateThread& thread, Ui::CEventWait& ended, bool manual, const char* waitText);

// Runs the exchange on a TAutoUpdateThread and waits for it
// (WaitForUpdateThread); the thread is always joined, never killed.
// Answered: a 200 answer, its body in `reply`; Cancelled: the user or the
// application's end aborted it.
EVersionExchange PostVersionRequest(bool manual, const char* waitText, const SProxySettings& proxy,
                                    const std::string& contentType, const std::string& body,
                                    const std::string& url, std::string& reply);

// Builds the request, runs it and parses the reply into `fields` (the
// message as UTF-8, the news as the reply's bytes); a failed exchange
// leaves the failure text as the message. False when the user
// cancelled: nothing is to be shown or stored.
bool CheckVersionOnline(bool manual, const SProxySettings& proxy, SVersionReply& fields);

// The whole check at the time `now` (an OLE date, local time).
void CheckForNewVersion(bool manual, double now);

} // namespace Qvt
