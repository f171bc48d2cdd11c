// The HTTP client of the version check, on libcurl: one form POST over http
// or https, directly or through an HTTP, SOCKS4, SOCKS4A or SOCKS5 proxy,
// with bounded time and a bounded reply, and an abort that any thread may
// raise. The environment's proxy variables are never consulted: the proxy
// is exactly the one configured, or none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Shared/Common/SecretText.h"

namespace Qvt {

// Proxy kinds as the settings store them.
enum EProxyType : int32_t {
    PROXY_HTTP = 0,
    PROXY_SOCKS4 = 1,
    PROXY_SOCKS4A = 2,
    PROXY_SOCKS5 = 3,
};

struct SProxySettings {
    bool enabled = false;
    int32_t type = -1;
    std::string host;
    int32_t port = 0;
    std::string user;
    CSecretText password;
};

struct SHttpLimits {
    uint32_t connectTimeoutMs = 15000;
    uint32_t totalTimeoutMs = 60000;
    size_t maxReplyBytes = 1024 * 1024;
};

class CHttpClient {
public:
    CHttpClient();
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // The proxy for the next request. Without the flag, with a type outside
    // 0 to 3 or with an empty host, no proxy is used. False, and every
    // following Post fails, for a proxy that applies but cannot be used: a
    // port outside 1 to 65535 or a host that is not a plain host name or
    // address. A request never goes out directly in place of a proxy.
    bool SetProxy(const SProxySettings& proxy);
    void SetLimits(const SHttpLimits& limits) { mLimits = limits; }

    // `text` percent-encoded for a form field: every byte but A-Z, a-z, 0-9
    // and "-._~" as %XX.
    static std::string Escape(std::string_view text);

    // POSTs `body` with `contentType` to `url` (http or https; redirects are
    // followed only to those), certificate and host name checked. Answers
    // the HTTP status of the final answer, with its body in `reply`; 0 when
    // no answer came (no connection, a refusing proxy, a time-out, a reply
    // over the limit, an abort, a bad proxy setting).
    long Post(const std::string& url, const std::string& contentType, const std::string& body, std::string& reply);

    // Ends a running Post as soon as libcurl calls back (at least once a
    // second) and makes later ones fail at once. Any thread.
    void Abort() { mAborted = true; }
    bool Aborted() const { return mAborted; }

private:
    static size_t Collect(char* data, size_t size, size_t count, void* self);
    static int Progress(void* self, int64_t, int64_t, int64_t, int64_t);

    void* mCurl;
    std::string mProxyUrl;
    bool mProxyUsable = true;
    bool mProxyUserSet = false;
    int32_t mProxyType = -1;
    std::string mProxyUser;
    CSecretText mProxyPassword;
    SHttpLimits mLimits;
    std::string* mReply = nullptr;
    bool mReplyTooLarge = false;
    std::atomic<bool> mAborted{false};
};

} // namespace Qvt
