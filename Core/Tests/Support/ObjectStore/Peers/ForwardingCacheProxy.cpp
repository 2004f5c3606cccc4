/*
 * Relays each request received by a FaultServer to an upstream port on loopback with libcurl, then
 * rebuilds the answer as raw reply bytes. No object data is kept: the cache is only a set of
 * object paths already fetched, which decides between HIT and MISS. Forward runs on the server's
 * connection threads, so the set and the counters are guarded by a mutex, while each call has a
 * curl handle of its own. Stopping destroys the server but leaves the port number, the set and the
 * counters for a restart.
 */
#include "Support/ObjectStore/Peers/ForwardingCacheProxy.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

namespace ForwardingCacheProxyLocal {

// The peer's answer as it came: status, header lines (no status line) and body.
struct Upstream
{
    long status = 0;
    std::vector<std::string> headers;
    std::string body;
};

// libcurl may deliver a body in many pieces; returning any other count than it passed would abort
// the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* into)
{
    static_cast<Upstream*>(into)->body.append(data, size * count);
    return size * count;
}

// Called once per header line, the status line and the closing blank line included; neither of
// these is stored.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* into)
{
    auto& upstream = *static_cast<Upstream*>(into);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    {
        line.pop_back();
    }
    if (line.rfind("HTTP/", 0) == 0)
    {
        upstream.headers.clear(); // an interim answer's headers are not the reply's
    }
    else if (!line.empty())
    {
        upstream.headers.push_back(line);
    }
    return size * count;
}

// "ETag: x" gives "etag"; a line without a colon is lowered whole.
std::string LowerName(const std::string& line)
{
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

} // namespace ForwardingCacheProxyLocal

ForwardingCacheProxy::ForwardingCacheProxy(std::uint16_t upstreamPort)
    : m_upstreamPort(upstreamPort)
{
    m_server = std::make_unique<FaultServer>([this](const FaultRequest& r) { return Forward(r); });
    m_port = m_server->Port();
}

// m_server is the last member and so is destroyed first, which joins the threads running Forward
// while the mutex, set and counters still exist.
ForwardingCacheProxy::~ForwardingCacheProxy() = default;

void ForwardingCacheProxy::Stop()
{
    m_server.reset();
}

void ForwardingCacheProxy::Restart()
{
    // Needed although the assignment below replaces the server: the new one is built before the
    // old is released, and would find the port still in use.
    m_server.reset();
    m_server =
        std::make_unique<FaultServer>([this](const FaultRequest& r) { return Forward(r); }, m_port);
}

std::string ForwardingCacheProxy::Location() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::uint64_t ForwardingCacheProxy::Forwarded() const
{
    std::lock_guard lock(m_mutex);
    return m_forwarded;
}

std::uint64_t ForwardingCacheProxy::Hits() const
{
    std::lock_guard lock(m_mutex);
    return m_hits;
}

std::uint64_t ForwardingCacheProxy::Misses() const
{
    std::lock_guard lock(m_mutex);
    return m_misses;
}

FaultReply ForwardingCacheProxy::Forward(const FaultRequest& request)
{
    using namespace ForwardingCacheProxyLocal;
    Upstream upstream;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    const std::string url = "http://127.0.0.1:" + std::to_string(m_upstreamPort) + request.target;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD")
    {
        // Changing the method word alone would leave curl waiting for the body that a HEAD reply's
        // Content-Length announces.
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    }
    else if (!request.body.empty() || request.method == "PUT" || request.method == "POST")
    {
        // curl does not copy these bytes; `request` outlives the transfer. The explicit size
        // allows zero bytes in the body, and an empty PUT still goes out as a request with a body
        // of length 0.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
    {
        // These describe the connection to this proxy, not the one to the peer. The body is
        // already complete here, and curl writes its own length for it.
        if (name == "content-length" || name == "connection" || name == "expect" ||
            name == "transfer-encoding")
        {
            continue;
        }
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // Nothing of curl's own: the peer must see the store's request as it was signed.
    for (const char* none : {"Expect:", "Accept:", "Content-Type:"})
    {
        // A name with nothing after the colon tells curl to leave that header out; it is added
        // only when the client sent none.
        if (request.Header(std::string(none, std::strlen(none) - 1)).empty())
        {
            headers = curl_slist_append(headers, none);
        }
    }
    // curl keeps only the pointer, so the list has to live until the transfer has ended.
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(
        headers, &curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &upstream);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &upstream);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    // Only transport failures land here, and they are not counted. An error status from the peer,
    // such as 404, is a successful transfer and is passed on.
    if (curl_easy_perform(curl.get()) != CURLE_OK)
    {
        FaultReply failed = FaultReply::Status(502, "upstream unreachable");
        failed.close = true;
        return failed;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &upstream.status);

    std::string head = "HTTP/1.1 " + std::to_string(upstream.status) + " Forwarded\r\n";
    std::string length = std::to_string(upstream.body.size());
    for (const std::string& line : upstream.headers)
    {
        const std::string name = LowerName(line);
        if (name == "content-length")
        {
            if (request.method == "HEAD")
            {
                // A HEAD reply has no body to measure, so the peer's own figure is kept:
                // "Content-Length: 500" yields "500", where the body size would say 0.
                length = line.substr(line.find_first_not_of(' ', line.find(':') + 1));
            }
            continue;
        }
        // curl has already joined a chunked body, so the reply goes out with a plain length
        // instead.
        if (name != "transfer-encoding" && name != "connection" && name != "keep-alive")
        {
            head += line + "\r\n";
        }
    }
    head += "Content-Length: " + length + "\r\n";
    {
        std::lock_guard lock(m_mutex);
        ++m_forwarded;
        if (request.method == "GET" && upstream.status / 100 == 2)
        {
            // The query is dropped, so "/b/k" and "/b/k?x=1" count as one object. The first insert
            // succeeds and means MISS; later ones fail and mean HIT. A 206 counts like a 200,
            // while a failed GET marks nothing.
            const std::string object = request.target.substr(0, request.target.find('?'));
            const bool hit = !m_cached.insert(object).second;
            ++(hit ? m_hits : m_misses);
            head += std::string("x-amz-meta-cache-status: ") + (hit ? "HIT" : "MISS") + "\r\n";
        }
    }
    FaultReply reply;
    reply.raw = head + "\r\n" + (request.method == "HEAD" ? std::string() : upstream.body);
    return reply;
}
