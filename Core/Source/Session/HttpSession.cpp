#include "Session/HttpSession.h"

#include "Actors/Actor.h"
#include "Actors/ThreadPool.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/PocoUtils/SslInitialization.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "FileAccessor/AsyncTask.h"
#include "Session/PocoHttpsClientSession.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SSLManager.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <istream>
#include <ostream>
#include <sstream>
#include <tuple>

const std::vector<std::string> ExcludedHttpExceptionHeaders{"Authorization"};

namespace {
constexpr std::int64_t queueLimitUs = 45'000'000;
constexpr int timeoutSeconds = 15;
constexpr std::size_t copyBufferSize = 8192;

// One request from posting to completion. The fiber and the pool's work item share it, so that
// a fiber unwound by its actor's stop leaves the pool thread nothing dangling: the work item
// owns the request, its body and the client session until the exchange ends.
struct HttpTaskContext
{
    std::shared_ptr<AsyncTask<Poco::Dynamic::Var>> task;
    std::chrono::steady_clock::time_point queuedAt;
    // Written on the pool thread before the task completes, read after.
    std::int64_t queueTimeUs = 0;
    std::int64_t requestTimeUs = 0;

    std::shared_ptr<Poco::Net::HTTPClientSession> clientSession;
    std::unique_ptr<Poco::Net::HTTPRequest> request;
    std::string body;
    HttpSession::SteadyClock clock;
};

std::int64_t MicrosecondsBetween(std::chrono::steady_clock::time_point from,
                                 std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

[[noreturn]] void RaiseError(const Poco::Net::HTTPRequest& request,
                             const Poco::Net::HTTPResponse& answer, std::string body)
{
    HttpException::Headers headers;
    for (const auto& [name, value] : answer)
    {
        if (std::find(ExcludedHttpExceptionHeaders.begin(), ExcludedHttpExceptionHeaders.end(),
                      name) == ExcludedHttpExceptionHeaders.end())
        {
            headers.emplace_back(name, value);
        }
    }
    THROW_EXCEPTION(HttpException(request.getHost() + request.getURI(), request.getMethod(),
                                  static_cast<std::int32_t>(answer.getStatus()), std::move(headers),
                                  std::move(body)));
}

std::pair<Poco::Net::HTTPResponse, std::string> SendRequest(HttpTaskContext& context)
{
    std::ostream& out = context.clientSession->sendRequest(*context.request);
    out << context.body;
    Poco::Net::HTTPResponse answer;
    std::istream& in = context.clientSession->receiveResponse(answer);
    std::string text;
    std::array<char, copyBufferSize> buffer{};
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
    {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return {std::move(answer), std::move(text)};
}

Poco::Dynamic::Var DoHttpRequest(HttpTaskContext& context)
{
    const auto start = context.clock();
    const ScopedAction measure(
        [&context, start] { context.requestTimeUs = MicrosecondsBetween(start, context.clock()); });
    auto [answer, body] = SendRequest(context);
    const int status = answer.getStatus();
    if (status < 200 || status > 299)
    {
        RaiseError(*context.request, answer, std::move(body));
    }
    if (status == Poco::Net::HTTPResponse::HTTP_ACCEPTED ||
        status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT)
    {
        return {};
    }
    // The library of this build has no setting for the parser's buffer.
    Poco::JSON::Parser parser;
    return parser.parse(body);
}

void ExecuteTask(const std::shared_ptr<HttpTaskContext>& context)
{
    static const Logger log("HttpSession");
    context->queueTimeUs = MicrosecondsBetween(context->queuedAt, context->clock());
    if (context->queueTimeUs > queueLimitUs)
    {
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Failing http request after ",
                    context->queueTimeUs / 1'000'000, " seconds in queue");
        }
        try
        {
            THROW_EXCEPTION(TimeoutException("Request could not be processed in a timely manner"));
        }
        catch (...)
        {
            context->task->SetException(std::current_exception());
        }
        return;
    }
    std::exception_ptr error;
    Poco::Dynamic::Var result;
    try
    {
        result = DoHttpRequest(*context);
    }
    catch (...)
    {
        error = std::current_exception();
    }
    if (error)
    {
        context->task->SetException(error);
    }
    else
    {
        context->task->SetResult(std::move(result));
    }
}
} // namespace

HttpSession::HttpSession(const InitParams& params)
    : Logger("HttpSession")
    , m_baseUri(params.baseUri)
    , m_threadPool(params.threadPool)
    , m_stats(params.stats)
    , m_clock(params.clock ? params.clock : SteadyClock(&std::chrono::steady_clock::now))
{
    CreateClientSession(params.tlsContext);
}

HttpSession::~HttpSession() = default;

void HttpSession::CreateClientSession(Poco::Net::Context::Ptr context)
{
    if (m_baseUri.getScheme() == "https")
    {
        if (context.isNull())
        {
            // The process's context has no handler that could accept a failed certificate or
            // ask the console about it; the library's own default would.
            InitializeSsl();
            context = Poco::Net::SSLManager::instance().defaultClientContext();
        }
        m_clientSession = std::make_shared<PocoHttpsClientSession>(
            m_baseUri.getHost(), m_baseUri.getPort(), std::move(context));
        m_secure = true;
    }
    else
    {
        m_clientSession = std::make_shared<Poco::Net::HTTPClientSession>(m_baseUri.getHost(),
                                                                         m_baseUri.getPort());
    }
    m_clientSession->setTimeout(Poco::Timespan(timeoutSeconds, 0));
}

void HttpSession::SetProxy(const TcpProxyConfig& proxy)
{
    if (proxy.ApplyTo(*m_clientSession))
    {
        if (m_secure)
        {
            static_cast<PocoHttpsClientSession&>(*m_clientSession)
                .SetProxySpn("HTTP/" + (proxy.hostName.empty() ? proxy.host : proxy.hostName));
        }
        return;
    }
    m_clientSession->setProxyConfig(Poco::Net::HTTPClientSession::ProxyConfig());
}

Poco::URI HttpSession::MakeRequestUri(const Params* params) const
{
    Poco::URI uri(m_baseUri);
    if (params->path)
    {
        // No normalisation: the web service's paths are taken as the caller wrote them.
        uri.setPath(m_baseUri.getPath() + "/" + *params->path);
    }
    return uri;
}

std::pair<std::unique_ptr<Poco::Net::HTTPRequest>, std::string>
HttpSession::BuildRequest(const std::string& method, Params* params) const
{
    auto request = std::make_unique<Poco::Net::HTTPRequest>(
        method, MakeRequestUri(params).getPathAndQuery(), Poco::Net::HTTPMessage::HTTP_1_1);
    if (params->headers)
    {
        for (const auto& [name, value] : *params->headers)
        {
            request->add(name, value);
        }
    }
    std::string body;
    if (params->body)
    {
        body = std::move(*params->body);
        params->body->clear();
    }
    if (params->form)
    {
        params->form->prepareSubmit(*request, Poco::Net::HTMLForm::OPT_USE_CONTENT_LENGTH);
        if (method != Poco::Net::HTTPRequest::HTTP_GET && body.empty())
        {
            std::ostringstream encoded;
            params->form->write(encoded);
            body = encoded.str();
        }
    }
    if (!body.empty())
    {
        request->setContentLength64(static_cast<Poco::Int64>(body.size()));
    }
    return {std::move(request), std::move(body)};
}

Poco::Dynamic::Var HttpSession::HttpRequest(const std::string& method, Params* params)
{
    ++m_stats->pending;
    auto context = std::make_shared<HttpTaskContext>();
    context->clock = m_clock;
    const ScopedAction count([this, context] {
        --m_stats->pending;
        ++m_stats->finished;
        m_stats->queueTimeUs += context->queueTimeUs;
        m_stats->requestTimeUs += context->requestTimeUs;
    });
    try
    {
        context->task = std::make_shared<AsyncTask<Poco::Dynamic::Var>>();
        // Built here, so that the pool reads nothing of the caller's parameters.
        std::tie(context->request, context->body) = BuildRequest(method, params);
        context->clientSession = m_clientSession;
        context->queuedAt = m_clock();
        boost::asio::post(m_threadPool->GetIoContext(), [context] { ExecuteTask(context); });
        return static_cast<Actor&>(*CurrentActor()).Await(context->task->GetFuture());
    }
    catch (...)
    {
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Http ", method, " request to ", m_baseUri.toString(),
                " failed: ", CurrentExceptionToString());
        }
        ++m_stats->failed;
        throw;
    }
}
