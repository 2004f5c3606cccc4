/*
 * Runs HTTP exchanges on one background thread around a libcurl multi handle. Send queues a
 * Transfer and wakes the thread; Run takes it out, Start gives it a libcurl handle, the callbacks
 * move its data, and Finish answers it through its completion. The mutex guards the queue and the
 * stop flag; the list of running transfers belongs to the engine's thread and needs no lock.
 * Completions are called without the mutex held, so they may call Send or drop the engine.
 * Stopping answers whatever is still queued or running before the thread ends.
 */
#include "ObjectStore/Common/Http/CurlEngine.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/Common/AwsSdkManager.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace CurlEngineLocal {

// Error bodies are kept in memory, so their size is bounded. A body of exactly this size still
// counts as complete; one byte more marks it truncated.
constexpr std::size_t maxErrorBody = 64 * 1024;
// How long the engine's thread waits for the network before it looks at stop requests and
// no-progress limits again.
constexpr int pollIntervalMs = 100;

using Clock = std::chrono::steady_clock;

// One exchange from Send to its completion. libcurl holds raw pointers to it (callback data, error
// buffer), so it must stay at one address until its easy handle is cleaned up: it lives on the
// heap, and just its unique_ptr moves from the queue to the active list.
struct Transfer
{
    std::shared_ptr<HttpRequest> request;
    CurlEngine::Completion completion;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::unique_ptr<std::iostream> responseStream;
    HttpResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::uint64_t bodySent = 0;
    // Set once the response's status decides where its body goes.
    bool bodyTargetChosen = false;
    bool errorMode = false;
    // This flag and the next three record why the exchange was ended from this side; libcurl's own
    // code would tell of no more than an abort or a write error. Finish therefore looks at them
    // together with that code.
    bool stopped = false;
    bool timedOut = false;
    bool overflow = false;
    bool errorBodyFull = false;
    // The no-progress clock runs once the request is on a connection.
    bool started = false;
    // Compared with the limit only once `started` is set. The step that sets `started` also sets
    // this, so its initial zero never counts as a long stall.
    Clock::time_point lastProgress;

    // Asks the request's own callback whether to go on; without a callback the answer is yes. A
    // refusal is final: once `stopped` is set the callback is not asked again. The call is made on
    // the engine's thread, so a slow callback holds up the other exchanges.
    bool MayContinue()
    {
        if (!stopped && request->continueRequest && !request->continueRequest())
        {
            stopped = true;
        }
        return !stopped;
    }
};

std::string TrimmedText(const char* begin, const char* end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
    {
        ++begin;
    }
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
    {
        --end;
    }
    return std::string(begin, end);
}

// libcurl hands over one complete header line per call, the status line and the closing blank line
// included. A line without a colon is accepted but not stored. Returning anything but the length
// would make libcurl fail the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const char* end = data + length;
    if (length >= 5 && std::equal(data, data + 5, "HTTP/"))
    {
        // A new response begins (after a 100 Continue): only the final one's headers count.
        transfer.response.headers.clear();
        transfer.bodyTargetChosen = false;
        return length;
    }
    const char* colon = std::find(static_cast<const char*>(data), end, ':');
    if (colon != end)
    {
        // The first colon splits the line, so a value may hold more of them: "ETag: a:b" gives
        // "ETag" and "a:b". A repeated name stays as separate pairs in order of arrival.
        transfer.response.headers.emplace_back(TrimmedText(data, colon),
                                               TrimmedText(colon + 1, end));
    }
    return length;
}

// Called with the first body bytes, when the status is known. Redirects are not followed, so a 3xx
// body goes to the error text like a 4xx one. The factory is not called for an error status, which
// keeps an error page out of the caller's target, nor for an answer without body bytes, whose
// `body` stays null.
void ChooseBodyTarget(Transfer& transfer)
{
    long code = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
    transfer.errorMode = code >= 300;
    if (!transfer.errorMode && transfer.request->responseStreamFactory && !transfer.responseStream)
    {
        transfer.responseStream = transfer.request->responseStreamFactory();
    }
    transfer.bodyTargetChosen = true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Any arriving bytes restart the no-progress clock, also those of an error body or of a body
    // that is dropped.
    transfer.lastProgress = Clock::now();
    if (!transfer.MayContinue())
    {
        return CURL_WRITEFUNC_ERROR;
    }
    if (!transfer.bodyTargetChosen)
    {
        ChooseBodyTarget(transfer);
    }
    if (transfer.errorMode)
    {
        std::string& body = transfer.response.errorBody;
        // Cannot go below zero, as the append never takes more than the room. With 60 KiB kept and
        // 16 KiB arriving, 4 KiB are appended and the transfer ends.
        const size_t room = maxErrorBody - body.size();
        body.append(data, std::min(room, length));
        if (length > room)
        {
            // The rest of an error body is of no use: stop reading it.
            transfer.errorBodyFull = true;
            transfer.response.errorBodyTruncated = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }
    if (!transfer.responseStream)
    {
        // Without a stream the bytes are counted and dropped.
        transfer.response.bodyBytes += length;
        return length;
    }
    // A stream over a fixed buffer takes fewer bytes than offered when it is full. Those that
    // fitted are counted, and the short write ends the exchange as BodyOverflow instead of passing
    // a cut body off as complete.
    const std::streamsize written =
        transfer.responseStream->rdbuf()->sputn(data, static_cast<std::streamsize>(length));
    transfer.response.bodyBytes +=
        static_cast<std::uint64_t>(std::max<std::streamsize>(written, 0));
    if (static_cast<size_t>(written) != length)
    {
        transfer.overflow = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastProgress = Clock::now();
    if (!transfer.MayContinue())
    {
        return CURL_READFUNC_ABORT;
    }
    const std::uint64_t left = transfer.request->bodyLength - transfer.bodySent;
    // Never more than the announced length, even if the stream holds more. A body of 100 bytes
    // read in pieces of 64 gives 64, then 36, then 0, which tells libcurl that the body is
    // complete.
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
    if (wanted == 0 || !transfer.request->body)
    {
        return 0;
    }
    const std::streamsize read =
        transfer.request->body->rdbuf()->sgetn(buffer, static_cast<std::streamsize>(wanted));
    if (read <= 0)
    {
        // The body ended before its announced length: the server would wait for ever.
        return CURL_READFUNC_ABORT;
    }
    transfer.bodySent += static_cast<std::uint64_t>(read);
    return static_cast<size_t>(read);
}

// libcurl calls this regularly even while nothing moves, so a stop request also works during a
// silent wait. It must leave lastProgress alone: setting it here would keep a stalled exchange
// alive for ever.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    return transfer.MayContinue() ? 0 : 1;
}

HttpTransportError Classify(CURLcode code, Transfer& transfer)
{
    switch (code)
    {
    // A connection that exceeds connectTimeout arrives here too, so it is reported as Timeout, not
    // Connect.
    case CURLE_OPERATION_TIMEDOUT:
        return HttpTransportError::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return HttpTransportError::Connect;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return HttpTransportError::Proxy;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
        return HttpTransportError::Tls;
    default:
        break;
    }
    // libcurl has no single code for a proxy that refuses the tunnel, but it keeps the status of
    // the CONNECT answer. A 407 there means the proxy turned the request down; 0 means that no
    // CONNECT was answered.
    long connectCode = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode != 0 && connectCode != 200)
    {
        return HttpTransportError::Proxy;
    }
    return HttpTransportError::Other;
}

struct CurlSlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace CurlEngineLocal

// Held by the CurlEngine and by its thread's lambda; whichever lets go last runs the destructor.
class CurlEngine::Impl : public std::enable_shared_from_this<CurlEngine::Impl>
{
public:
    explicit Impl(const ClientConfiguration& configuration)
        : configuration(configuration)
    {
        // Comes before any other libcurl call, as those rely on the global set-up. Release gives
        // this use back.
        AwsSdkManager::InitApi();
        multi = curl_multi_init();
        trustStoreOwner = SSL_CTX_new(TLS_client_method());
        if (multi == nullptr || trustStoreOwner == nullptr)
        {
            // A constructor that throws gets no destructor call, so the parts made so far and the
            // counted use are given back here.
            Release();
            THROW_EXCEPTION(InitException("The HTTP engine could not be set up"));
        }
        LoadSystemTrustAnchors(trustStoreOwner, configuration.trustAnchors.empty()
                                                    ? SystemTrustAnchorSources()
                                                    : configuration.trustAnchors);
        // The first option caps the open connections and makes further transfers wait inside
        // libcurl; the second sizes the pool of connections kept for reuse. With 0 neither is set,
        // which leaves libcurl's defaults.
        if (configuration.maxConnections > 0)
        {
            curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                              static_cast<long>(configuration.maxConnections));
            curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                              static_cast<long>(configuration.maxConnections));
        }
    }

    // The thread holds the engine's state until it ends, so that a completion that drops the
    // last holder of the engine (on the engine's own thread) cannot pull it away mid-loop.
    void StartThread()
    {
        thread = std::thread([self = shared_from_this()] { self->Run(); });
    }

    // Stops the thread; joins it unless called on it (a completion dropping the last holder),
    // in which case the thread ends by itself once the completion returns.
    void Stop()
    {
        {
            // Setting the flag under the mutex leaves a concurrent Send two outcomes: it queued
            // earlier, and the thread's final sweep answers it, or it sees the flag and answers at
            // once.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // Ends a running poll, so stopping need not wait for the interval to pass.
        curl_multi_wakeup(multi);
        if (thread.get_id() == std::this_thread::get_id())
        {
            // A thread cannot join itself, and a std::thread destroyed while joinable ends the
            // process. The lambda's `self` keeps this object alive until Run returns.
            thread.detach();
        }
        else if (thread.joinable())
        {
            thread.join();
        }
    }

    ~Impl() { Release(); }

    // May be called from any thread, also from within a completion. The completion runs on the
    // engine's thread, except when the engine is stopping: then it runs here, before Send returns,
    // so the caller must not hold a lock that its completion takes.
    void Send(std::shared_ptr<HttpRequest> request, Completion completion)
    {
        auto transfer = std::make_unique<CurlEngineLocal::Transfer>();
        transfer->request = std::move(request);
        transfer->completion = std::move(completion);
        {
            std::lock_guard lock(mutex);
            if (!stopping)
            {
                queued.push_back(std::move(transfer));
            }
        }
        // Queueing moves the pointer out and leaves null, so it is still set only when the engine
        // is stopping.
        if (transfer)
        {
            Finish(std::move(transfer), CURLE_ABORTED_BY_CALLBACK, true);
            return;
        }
        curl_multi_wakeup(multi);
    }

    ClientConfiguration configuration;

private:
    using TransferPtr = std::unique_ptr<CurlEngineLocal::Transfer>;

    // Runs once per successful InitApi, from the failing constructor or from the destructor. The
    // multi handle goes before the global set-up it depends on.
    void Release()
    {
        if (multi != nullptr)
        {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
        if (trustStoreOwner != nullptr)
        {
            SSL_CTX_free(trustStoreOwner);
            trustStoreOwner = nullptr;
        }
        AwsSdkManager::ShutdownApi();
    }

    static CURLcode OnSslContext(CURL*, void* context, void* user)
    {
        // Every connection verifies against the one store loaded at start: loading the
        // anchors per connection would cost a parse of the whole bundle each time.
        auto* owner = static_cast<SSL_CTX*>(user);
        // The set1 form takes a reference of its own, so libcurl can free the connection's context
        // without freeing the shared store.
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), SSL_CTX_get_cert_store(owner));
        return CURLE_OK;
    }

    void Run()
    {
        for (;;)
        {
            std::deque<TransferPtr> incoming;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                {
                    break;
                }
                // Taking the whole queue in one short lock means that Send never waits for network
                // work or for a completion.
                incoming.swap(queued);
            }
            for (auto& transfer : incoming)
            {
                Start(std::move(transfer));
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            // Finished exchanges are collected before the stall check, so that one which has just
            // completed is answered with its result and not as timed out.
            CollectDone();
            StopStalledOrCancelled();
            // Returns on network activity, on a wake-up or after the interval. A wake-up sent
            // while the loop was busy is not lost: it makes the next poll return at once.
            curl_multi_poll(multi, nullptr, 0, CurlEngineLocal::pollIntervalMs, nullptr);
        }
        // Stopping: nothing queued or running may stay unanswered.
        std::deque<TransferPtr> left;
        {
            std::lock_guard lock(mutex);
            // The stop flag is never cleared, so nothing joins the queue after this swap: a
            // completion below that calls Send gets its answer immediately.
            left.swap(queued);
        }
        for (auto& transfer : left)
        {
            Finish(std::move(transfer), CURLE_ABORTED_BY_CALLBACK, true);
        }
        while (!active.empty())
        {
            TransferPtr transfer = std::move(active.front());
            active.pop_front();
            // An easy handle has to leave the multi handle before Finish cleans it up.
            curl_multi_remove_handle(multi, transfer->easy);
            transfer->stopped = true;
            Finish(std::move(transfer), CURLE_ABORTED_BY_CALLBACK, true);
        }
    }

    // Runs on the engine's thread. libcurl copies the option texts but keeps plain pointers to the
    // transfer, its error buffer and the header list, so these must last until Finish has cleaned
    // up the handle.
    void Start(TransferPtr transfer)
    {
        CURL* easy = curl_easy_init();
        if (easy == nullptr)
        {
            Finish(std::move(transfer), CURLE_OUT_OF_MEMORY, false);
            return;
        }
        transfer->easy = easy;
        const HttpRequest& request = *transfer->request;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // The path goes out exactly as it was signed: resolving "." and ".." segments would send
        // an object's request to another key, the bucket itself or another bucket.
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which does not work in a process with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(configuration.connectTimeout.count()));
        if (!configuration.userAgent.empty())
        {
            curl_easy_setopt(easy, CURLOPT_USERAGENT, configuration.userAgent.c_str());
        }
        // TLS: only the configured anchors count; none of libcurl's default locations.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::OnSslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, trustStoreOwner);
        // Both checks follow the one switch: the first verifies the chain against the shared
        // store, the second, with libcurl's value 2, that the certificate names the host.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, configuration.verifySSL ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, configuration.verifySSL ? 2L : 0L);
        // The proxy is the configuration's alone: an empty text also keeps libcurl from
        // reading the environment's proxy variables.
        if (configuration.proxyHost.empty())
        {
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
        }
        else
        {
            // The scheme here is that of the connection to the proxy; the request's own scheme
            // comes from its URL.
            const std::string proxyUrl =
                (configuration.proxyScheme == ProxyScheme::Http ? "http://" : "https://") +
                configuration.proxyHost + ":" + std::to_string(configuration.proxyPort);
            curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str());
            // An empty list overrides the environment's no_proxy, so no host goes round the proxy.
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
            // A tunnel for plain HTTP too: the proxy then sees no request (no signature, no
            // URL query), and refusals arrive as its CONNECT answer, told apart from the
            // server's.
            curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
            curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
            if (!configuration.proxyUserName.empty())
            {
                curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
                curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, configuration.proxyUserName.c_str());
                curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, configuration.proxyPassword.c_str());
            }
        }

        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers)
        {
            // libcurl reads "name:" without a value as an order to leave the header out; "name;"
            // sends it with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            headers = curl_slist_append(headers, line.c_str());
        }
        // One round trip fewer per upload; the stores never need the server's go-ahead.
        headers = curl_slist_append(headers, "Expect:");
        transfer->headerList = headers;
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

        switch (request.method)
        {
        case HttpMethod::Get:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Head:
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            break;
        case HttpMethod::Put:
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            // Announces the same length that OnUpload counts down from; a request without a body
            // announces 0 instead of leaving the length unknown.
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(request.body ? request.bodyLength : 0));
            break;
        case HttpMethod::Post:
            // No post data is set, so libcurl fetches the body through OnUpload, as for a PUT.
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body ? request.bodyLength : 0));
            break;
        case HttpMethod::Delete:
            // Changes just the method's name: the exchange otherwise runs like a GET, so a request
            // body would not be sent.
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        }
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlEngineLocal::OnUpload);
        curl_easy_setopt(easy, CURLOPT_READDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlEngineLocal::OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlEngineLocal::OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlEngineLocal::OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());

        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        {
            // The transfer is neither in the multi handle nor in `active` here, so Finish can
            // clean it up directly.
            Finish(std::move(transfer), CURLE_FAILED_INIT, false);
            return;
        }
        // Moving the unique_ptr leaves the Transfer at its address, so the pointers given to
        // libcurl stay valid.
        active.push_back(std::move(transfer));
    }

    void CollectDone()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
        {
            if (message->msg != CURLMSG_DONE)
            {
                continue;
            }
            // The message is valid only until its handle is removed, so its two values are passed
            // by value and the message is not touched again.
            Complete(message->easy_handle, message->data.result);
        }
    }

    void StopStalledOrCancelled()
    {
        const auto now = CurlEngineLocal::Clock::now();
        // Collected first and completed afterwards, because Complete erases from the list that the
        // loop walks through.
        std::vector<CURL*> ended;
        for (auto& transfer : active)
        {
            if (!transfer->started)
            {
                // Above zero once the connection is ready for the request. Time spent waiting for
                // a free connection or connecting therefore does not count towards requestTimeout.
                curl_off_t pretransfer = 0;
                curl_easy_getinfo(transfer->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
                if (pretransfer > 0)
                {
                    transfer->started = true;
                    transfer->lastProgress = now;
                }
            }
            if (!transfer->MayContinue())
            {
                ended.push_back(transfer->easy);
            }
            else if (transfer->started &&
                     now - transfer->lastProgress > configuration.requestTimeout)
            {
                transfer->timedOut = true;
                ended.push_back(transfer->easy);
            }
        }
        for (CURL* easy : ended)
        {
            Complete(easy, CURLE_ABORTED_BY_CALLBACK);
        }
    }

    void Complete(CURL* easy, CURLcode code)
    {
        const auto found = std::find_if(active.begin(), active.end(),
                                        [easy](const TransferPtr& t) { return t->easy == easy; });
        // A handle no longer in `active` has been answered already; ignoring it keeps the
        // completion to one call per exchange.
        if (found == active.end())
        {
            return;
        }
        TransferPtr transfer = std::move(*found);
        active.erase(found);
        curl_multi_remove_handle(multi, easy);
        Finish(std::move(transfer), code, false);
    }

    // Fills the response, lets go of everything the request named, then answers.
    void Finish(TransferPtr transfer, CURLcode code, bool engineStopping)
    {
        HttpResponse response = std::move(transfer->response);
        if (transfer->easy != nullptr)
        {
            // Stays 0 when no response arrived. A status received before a failure is kept beside
            // the transport error.
            long status = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
            response.statusCode = static_cast<std::int32_t>(status);
        }
        // The order matters: an exchange ended from this side also carries a libcurl error code,
        // which would hide the real reason if it were looked at first.
        if (engineStopping || transfer->stopped)
        {
            response.transportError = HttpTransportError::Stopped;
            response.transportMessage =
                engineStopping ? "The HTTP engine stopped" : "The exchange was stopped";
        }
        else if (transfer->timedOut)
        {
            response.transportError = HttpTransportError::Timeout;
            response.transportMessage =
                "No progress for " + std::to_string(configuration.requestTimeout.count()) + " ms";
        }
        else if (transfer->overflow)
        {
            response.transportError = HttpTransportError::BodyOverflow;
            response.transportMessage = "The response body is longer than its buffer";
        }
        else if (code != CURLE_OK && !(transfer->errorBodyFull && code == CURLE_WRITE_ERROR))
        {
            response.transportError = CurlEngineLocal::Classify(code, *transfer);
            response.transportMessage = curl_easy_strerror(code);
            if (transfer->easy != nullptr)
            {
                long osErrno = 0;
                curl_easy_getinfo(transfer->easy, CURLINFO_OS_ERRNO, &osErrno);
                response.osErrno = static_cast<int>(osErrno);
            }
            if (transfer->errorBuffer[0] != '\0')
            {
                response.transportMessage += std::string(": ") + transfer->errorBuffer;
            }
        }
        // Comes after the last curl_easy_getinfo, which needs the handle. The header list is freed
        // after the handle that points to it.
        if (transfer->easy != nullptr)
        {
            curl_easy_cleanup(transfer->easy);
            transfer->easy = nullptr;
        }
        curl_slist_free_all(transfer->headerList);
        transfer->headerList = nullptr;
        response.body = std::move(transfer->responseStream);
        // Moved out first, because the transfer is destroyed before the call. The completion may
        // then drop the engine or send again; while it runs on the engine's thread the other
        // exchanges wait, and nothing here catches an exception from it.
        Completion completion = std::move(transfer->completion);
        transfer.reset();
        completion(std::move(response));
    }

    CURLM* multi = nullptr;
    SSL_CTX* trustStoreOwner = nullptr;
    std::mutex mutex;
    bool stopping = false;
    std::deque<TransferPtr> queued;
    // Transfers with a handle in `multi`, touched on the engine's thread alone.
    std::list<TransferPtr> active;
    std::thread thread;
};

CurlEngine::CurlEngine(const ClientConfiguration& configuration)
    : m_impl(std::make_shared<Impl>(configuration))
{
    // Not done in Impl's constructor, because shared_from_this works only once a shared_ptr owns
    // the object.
    m_impl->StartThread();
}

CurlEngine::~CurlEngine()
{
    // When called from another thread, this returns after the engine's thread has answered all its
    // exchanges, so completions run during the call.
    m_impl->Stop();
}

void CurlEngine::Send(std::shared_ptr<HttpRequest> request, Completion completion)
{
    m_impl->Send(std::move(request), std::move(completion));
}

const ClientConfiguration& CurlEngine::GetConfiguration() const
{
    // The reference lasts as long as the engine. The configuration is not changed after
    // construction, so reading it needs no lock.
    return m_impl->configuration;
}
