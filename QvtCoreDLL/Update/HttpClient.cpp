#include "QvtCoreDLL/Update/HttpClient.h"

#include <curl/curl.h>

#include <mutex>
#include <new>

namespace Qvt {
namespace {

// libcurl's global state is made once per process, before the first
// handle, and kept: other threads may be using it at any time.
void InitialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* Handle(void* curl)
{
    return static_cast<CURL*>(curl);
}

// A host name, an IPv4 address or a bracketed IPv6 address: nothing that
// libcurl could read as a scheme, credentials, a port or a path.
bool IsPlainHost(const std::string& host)
{
    if (host.size() > 255)
        return false;
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']' &&
               host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") ==
           std::string::npos;
}

const char* ProxyScheme(int32_t type)
{
    switch (type) {
    case PROXY_HTTP:
        return "http://";
    case PROXY_SOCKS4:
        return "socks4://";
    case PROXY_SOCKS4A:
        return "socks4a://";
    case PROXY_SOCKS5:
        return "socks5h://";
    default:
        return nullptr;
    }
}

} // namespace

CHttpClient::CHttpClient()
{
    InitialiseCurl();
    mCurl = curl_easy_init();
}

CHttpClient::~CHttpClient()
{
    if (mCurl != nullptr)
        curl_easy_cleanup(Handle(mCurl));
}

bool CHttpClient::SetProxy(const SProxySettings& proxy)
{
    mProxyUrl.clear();
    mProxyUser.clear();
    mProxyPassword.Clear();
    mProxyUserSet = false;
    mProxyUsable = true;
    mProxyType = -1;
    const char* scheme = ProxyScheme(proxy.type);
    if (!proxy.enabled || scheme == nullptr || proxy.host.empty())
        return true;
    if (proxy.port < 1 || proxy.port > 65535 || !IsPlainHost(proxy.host)) {
        mProxyUsable = false;
        return false;
    }
    mProxyType = proxy.type;
    mProxyUrl = scheme + proxy.host + ':' + std::to_string(proxy.port);
    switch (proxy.type) {
    case PROXY_HTTP:
        // Basic authentication when a user is set.
        mProxyUserSet = !proxy.user.empty();
        break;
    case PROXY_SOCKS4:
        // No user id.
        break;
    case PROXY_SOCKS4A:
        // The user name travels as the user id.
        mProxyUserSet = !proxy.user.empty();
        break;
    case PROXY_SOCKS5:
        // User name and password authentication only when either is set.
        mProxyUserSet = !proxy.user.empty() || !proxy.password.Empty();
        break;
    }
    if (mProxyUserSet) {
        mProxyUser = proxy.user;
        if (proxy.type != PROXY_SOCKS4A)
            mProxyPassword = proxy.password;
    }
    return true;
}

std::string CHttpClient::Escape(std::string_view text)
{
    InitialiseCurl();
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr)
        throw std::bad_alloc();
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

size_t CHttpClient::Collect(char* data, size_t size, size_t count, void* self)
{
    auto& client = *static_cast<CHttpClient*>(self);
    const size_t bytes = size * count;
    if (bytes > client.mLimits.maxReplyBytes - client.mReply->size()) {
        client.mReplyTooLarge = true;
        return 0; // ends the transfer as failed
    }
    client.mReply->append(data, bytes);
    return bytes;
}

int CHttpClient::Progress(void* self, int64_t, int64_t, int64_t, int64_t)
{
    return static_cast<CHttpClient*>(self)->mAborted ? 1 : 0;
}

long CHttpClient::Post(const std::string& url, const std::string& contentType, const std::string& body,
                       std::string& reply)
{
    reply.clear();
    if (mCurl == nullptr || !mProxyUsable || mAborted)
        return 0;
    CURL* curl = Handle(mCurl);
    curl_easy_reset(curl);
    mReply = &reply;
    mReplyTooLarge = false;

    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);

    // The proxy is always set, "" for none, and the no-proxy list is always
    // empty, so that no environment variable chooses or skips a proxy.
    curl_easy_setopt(curl, CURLOPT_PROXY, mProxyUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (mProxyUserSet) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, mProxyUser.c_str());
        if (mProxyType != PROXY_SOCKS4A)
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, mProxyPassword.CStr());
        if (mProxyType == PROXY_HTTP)
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }

    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(mLimits.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(mLimits.totalTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(mLimits.maxReplyBytes));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CHttpClient::Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHttpClient::Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    if (result == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    // Drops libcurl's copies of the texts it was given, the password's too.
    curl_easy_reset(curl);
    curl_slist_free_all(headers);
    mReply = nullptr;
    if (result != CURLE_OK || mReplyTooLarge) {
        reply.clear();
        return 0;
    }
    return status;
}

} // namespace Qvt
