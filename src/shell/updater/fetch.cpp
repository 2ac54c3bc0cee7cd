/*
 * Runs one HTTPS GET through libcurl's easy interface and hands the body, piece by piece, to a
 * Sink. The two public calls differ in the Sink they build, one appending to a string and one
 * writing to a descriptor, and transfer() does the rest. libcurl calls on_data while
 * curl_easy_perform runs, and on_data leaves its reason for stopping in the Sink, where transfer()
 * looks before it turns to libcurl's own code. Bytes already written to a descriptor stay there
 * after a failure, so the result must be checked before the file is used.
 */
#include "shell/updater/fetch.hpp"

#include "core/logging.hpp"
#include "core/utf8.hpp"

#include "shell/updater/release.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <mutex>

namespace quorvala::updater {

namespace {

// Where the body goes: `put` takes each piece and returns false when it
// cannot (the transfer then ends).
struct Sink {
    std::function<bool(const char*, size_t)> put;
    size_t received = 0;
    size_t limit = 0;
    // `over` and `failed` keep apart two stops that libcurl reports with the same write error.
    bool over = false;
    bool failed = false;
};

size_t on_data(char* data, size_t size, size_t count, void* p) {
    auto* s = static_cast<Sink*>(p);
    const size_t n = size * count;
    // Subtracting cannot wrap, because `received` never passes `limit`, while adding n to
    // `received` could overflow. With a limit of 10 and 8 received, a piece of 2 passes and a
    // piece of 3 ends the transfer.
    if (n > s->limit - s->received) {
        s->over = true;
        return 0;  // aborts the transfer
    }
    if (!s->put(data, n)) {
        s->failed = true;
        return 0;
    }
    s->received += n;
    return n;
}

// The host of an absolute URL, lower-cased; empty when there is none.
std::string host_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return "";
    std::string h = utf8::ascii_lower(host);
    // The string from curl_url_get belongs to the caller; `h` is already a copy of it.
    curl_free(host);
    while (!h.empty() && h.back() == '.') h.pop_back();
    // Without its trailing dots "Update.Invalid." comes out as "update.invalid", so the test for
    // .invalid in transfer() also catches that spelling.
    return h;
}

Result<size_t, std::string> transfer(const std::string& url, const FetchOptions& o, Sink& sink) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string host = host_of(url);
    if (host.empty()) return "not an address: " + as_literal(logging::redact_url(url));
    // Names under .invalid never resolve (RFC 6761): the placeholder address
    // of a build without an update host ends here, without a lookup.
    if (host == "invalid" || (host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0))
        return std::string(kNoUpdateHost) + " (" + host + ")";

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::string("cannot start a transfer");
    CURL* c = curl.get();
    // Callers leave the limit at 0, with which on_data would refuse the first byte.
    sink.limit = o.max_bytes;
    // Starts empty, so the last error text below can tell whether libcurl wrote a detailed
    // message.
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!o.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, o.ca_file.c_str());
        // Clearing the default certificate folder leaves `ca_file` as the one source of trust.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(o.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall_timeout.count()));
    // Ends the transfer early when the server announces too large a size; on_data covers a body
    // whose length was not announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_bytes));
    // Without this the body of an error page would be delivered as if it were the download.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(c);
    // The Sink's flags come first, since rc alone would give just a general write error.
    if (sink.over || rc == CURLE_FILESIZE_EXCEEDED)
        return "download from " + host + " is larger than " + std::to_string(o.max_bytes) + " bytes";
    if (sink.failed) return "download from " + host + " could not be stored";
    if (rc != CURLE_OK)
        return "download from " + host + " failed: " + as_literal(error[0] ? std::string(error) : curl_easy_strerror(rc));
    return sink.received;
}

}  // namespace

Result<Bytes, std::string> fetch(const std::string& url, const FetchOptions& o) {
    std::string body;
    Sink sink;
    sink.put = [&body](const char* data, size_t n) {
        body.append(data, n);
        return true;
    };
    auto r = transfer(url, o, sink);
    if (!r) return r.error();
    return Bytes{std::move(body)};
}

Result<size_t, std::string> fetch_to_file(const std::string& url, const FetchOptions& o, int fd) {
    Sink sink;
    sink.put = [fd](const char* data, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, data, n);
            if (w < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as a failure, because retrying it could loop forever.
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    return transfer(url, o, sink);
}

}  // namespace quorvala::updater
