/*
 * Runs the whole version check. CheckForNewVersion decides whether a check is due and asks through
 * the first-use notice. CheckVersionOnline then builds the form body, and PostVersionRequest runs
 * it over a CHttpClient on a TAutoUpdateThread. WaitForUpdateThread keeps the caller's events
 * running until that thread ends. The reply is parsed, and when it names a newer version the
 * new-version dialog shows its news. ReadVersionCheckConfig is read again for each exchange, so
 * the endpoint and limits follow the file without a restart, and only a manual check reports a
 * failure or an up-to-date result.
 */
#include "QvtCoreDLL/Update/VersionCheck.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Ui/AppBusyForm.h"
#include "Platform/Ui/EventWait.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/Synchronize.h"
#include "Platform/Ui/UiApplication.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "QvtCoreDLL/Update/AutoUpdateMsgBox.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtCoreDLL/Update/AutoUpdateThread.h"
#include "QvtCoreDLL/Update/NewVersionNotifyForm.h"

namespace Qvt {
namespace {

constexpr char kProductCaption[] = "Ormavel";

// Seconds of the configuration as milliseconds; false for anything that is
// not a positive number of at most a day.
bool ReadMilliseconds(std::istream& in, uint32_t& milliseconds)
{
    // A refused value leaves `milliseconds` untouched, so the SHttpLimits default stays. isfinite
    // is needed because NaN passes both range comparisons, since every comparison with NaN is
    // false.
    double seconds = 0;
    if (!(in >> seconds) || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
        return false;
    // Rounded up so that a small fraction never becomes zero: 0.0015 seconds gives ceil(1.5) = 2
    // ms, and the largest value, 86400 seconds, gives 86400000, well within 32 bits.
    milliseconds = static_cast<uint32_t>(std::ceil(seconds * 1000));
    return true;
}

void ShowMessage(const std::string& text)
{
    Ui::MessageBox(nullptr, text, kProductCaption, Ui::MB_OK | Ui::MB_ICONINFORMATION);
}

} // namespace

SVersionCheckConfig ReadVersionCheckConfig()
{
    SVersionCheckConfig config;
    // A missing or unreadable file yields no line, so every default stands.
    std::ifstream file(Win32::StateRoot() + "/config/version-check");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        // A blank line leaves `word` empty and matches nothing. Later lines override earlier ones,
        // and an "endpoint" line without a URL keeps the value before it.
        if (word == "endpoint") {
            std::string endpoint;
            if (in >> endpoint)
                config.endpoint = endpoint;
        } else if (word == "connect-timeout") {
            ReadMilliseconds(in, config.limits.connectTimeoutMs);
        } else if (word == "timeout") {
            ReadMilliseconds(in, config.limits.totalTimeoutMs);
        }
    }
    return config;
}

std::string VersionRequestBody(std::string_view downloadSource)
{
    // Every value is escaped, so a stored download source such as "mirror&x=1" stays one dlsrc
    // value instead of adding a field.
    return "prod=" + CHttpClient::Escape(std::to_string(kProductNumber)) +
           "&myver=" + CHttpClient::Escape(kProgramVersionText) + "&dlsrc=" + CHttpClient::Escape(downloadSource);
}

void WaitForUpdateThread(TAutoUpdateThread& thread, Ui::CEventWait& ended, bool manual, const char* waitText)
{
    if (!Core::CanShowForms() || !Ui::IsUiThread()) {
        // No events of ours to handle meanwhile.
        thread.WaitFor();
        return;
    }
    if (manual) {
        // The second lambda is the busy dialog's Cancel action: Terminate aborts the exchange,
        // which lets the WaitFor in the first lambda return.
        TfrmAppBusy busy;
        busy.SetMessage(waitText);
        (void)busy.RunThreadModal(
            [&thread](const std::atomic<bool>&) {
                thread.WaitFor();
                return CErrorState();
            },
            [&thread] { thread.Terminate(); });
    } else if (!ended.Run()) {
        // The application is ending: the exchange ends with it.
        thread.Terminate();
    }
    // Joined on every path that started waiting, including after Terminate, so the thread has
    // ended before PostVersionRequest's client, event and strings go out of scope.
    thread.WaitFor();
}

EVersionExchange PostVersionRequest(bool manual, const char* waitText, const SProxySettings& proxy,
                                    const std::string& contentType, const std::string& body,
                                    const std::string& url, std::string& reply)
{
    // Cleared first, so Failed and Cancelled always leave an empty reply.
    reply.clear();
    CHttpClient client;
    client.SetLimits(ReadVersionCheckConfig().limits);
    if (!client.SetProxy(proxy))
        return EVersionExchange::Failed;

    Ui::CEventWait ended;
    // The callback wakes `ended` when the thread finishes; that is what makes ended.Run() return
    // on the automatic path.
    TAutoUpdateThread thread(client, contentType, body, url, [&ended] { ended.Wake(); });
    if (!thread.Started())
        return EVersionExchange::Failed;
    WaitForUpdateThread(thread, ended, manual, waitText);

    // Aborted is tested before Success, so an exchange stopped midway by Cancel or by the
    // application's end counts as Cancelled, not Failed.
    if (client.Aborted())
        return EVersionExchange::Cancelled;
    if (!thread.Success())
        return EVersionExchange::Failed;
    reply = thread.Reply();
    return EVersionExchange::Answered;
}

bool CheckVersionOnline(bool manual, const SProxySettings& proxy, SVersionReply& fields)
{
    // "0" is what ReadDownloadSource returns when no source is stored, as the settings test shows.
    const std::string body = VersionRequestBody(ReadDownloadSource("0"));
    const SVersionCheckConfig config = ReadVersionCheckConfig();
    std::string reply;
    switch (PostVersionRequest(manual, kVersionCheckWaitText, proxy, kVersionRequestContentType, body,
                               config.endpoint, reply)) {
    case EVersionExchange::Answered:
        fields = ParseVersionReply(reply);
        // Only the message is converted to UTF-8; the news stays as code page 936 bytes for
        // ShowNews. A conversion error throws std::bad_alloc, which CheckForNewVersion catches.
        fields.message = DisplayTextFromReply(fields.message);
        return true;
    case EVersionExchange::Failed:
        // A failure still returns true with its text as the message, so a manual check shows it,
        // while an automatic one drops it without storing the date.
        fields.message = kVersionCheckFailedText;
        return true;
    case EVersionExchange::Cancelled:
        break;
    }
    return false;
}

void CheckForNewVersion(bool manual, double now)
{
    const SAutoUpdateSettings settings = ReadAutoUpdateSettings();
    // An automatic check needs a positive interval in days that has passed. With interval 7, last
    // date 36526.0 and now 36533.5, it checks because 36533.5 > 36533. An interval of 0 or less
    // never checks automatically.
    if (!manual && !(settings.interval > 0 && now > settings.lastUpdateDate + settings.interval))
        return;

    bool goOn = false;
    Ui::Synchronize([&] {
        if (Core::CanShowForms()) {
            TfrmAutoUpdateMsgBox notice;
            goOn = notice.AskBeforeCheck(manual);
        } else {
            // Only GoOn lets the check proceed; Show, which has no form to show it in, counts the
            // same as Stop.
            goOn = DecideFirstUseNotice(manual) == EFirstUseNotice::GoOn;
        }
    });
    if (!goOn)
        return;

    try {
        SVersionReply fields;
        if (!CheckVersionOnline(manual, settings.proxy, fields))
            return;
        // A server message or the failure text ends the check before the date is stored, so an
        // automatic check tries again at the next timer event.
        if (!fields.message.empty()) {
            if (manual)
                ShowMessage(fields.message);
            return;
        }
        // Stored once an answer without a message has arrived, whether or not the version is
        // newer.
        WriteLastUpdateDate(now);
        if (IsNewerVersion(fields.version)) {
            Ui::Synchronize([&] {
                // Without forms a newer version goes unreported, although its date has already
                // been stored.
                if (!Core::CanShowForms())
                    return;
                TfrmNewVersionNotify dialog;
                dialog.ShowNews(fields.address, fields.news);
            });
        } else if (manual) {
            ShowMessage(kLatestVersionText);
        }
    } catch (...) {
        // Nothing of the check is reported further.
    }
}

} // namespace Qvt
