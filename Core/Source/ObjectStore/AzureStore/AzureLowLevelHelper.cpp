#include "ObjectStore/AzureStore/AzureLowLevelHelper.h"

#include "Actors/QueryMessage.h"
#include "Actors/ResultMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/Common/HttpClientRequest.h"
#include "ObjectStore/Common/MemRangeStream.h"
#include "ObjectStore/Common/ObjectTime.h"
#include "ObjectStore/S3Store/S3Xml.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <mutex>
#include <sstream>
#include <type_traits>

namespace AzureLowLevelHelperLocal {

std::once_flag poolOnce;
std::atomic<std::uint32_t> poolThreads{0};
// Never destroyed: engines torn down at exit may still hand it completions.
boost::asio::thread_pool* pool = nullptr;

std::atomic<int> libraryLevel{0};

const Logger& LayerLogger()
{
    static const Logger logger("AzureStorage");
    return logger;
}

// The program's priority of a line of the layer's level 1 to 4.
LogLevel PriorityOf(int level)
{
    switch (level)
    {
    case 1:
        return LogLevel::Error;
    case 2:
        return LogLevel::Warning;
    case 3:
        return LogLevel::Info;
    default:
        return LogLevel::Debug;
    }
}

template <typename... Parts>
void LayerLog(int requestLevel, int lineLevel, const Parts&... parts)
{
    if (requestLevel >= lineLevel && LayerLogger().IsEnabled(PriorityOf(lineLevel)))
    {
        LayerLogger().Log(PriorityOf(lineLevel), parts...);
    }
}

// Runs the completion off the engine's thread, which carries every exchange of its client.
void Dispatch(std::function<void()> work)
{
    if (pool != nullptr)
    {
        boost::asio::post(*pool, std::move(work));
    }
    else
    {
        work();
    }
}

[[noreturn]] void ThrowBadAnswer(const HttpResponse& response, const std::string& text)
{
    AzureRequestFailure failure;
    failure.statusCode = static_cast<std::uint32_t>(std::max(response.statusCode, 0));
    failure.text = text;
    THROW_EXCEPTION(AzureException(failure));
}

int ErrnoOfTransport(HttpTransportError error)
{
    switch (error)
    {
    case HttpTransportError::Timeout:
        return ETIMEDOUT;
    case HttpTransportError::Connect:
    case HttpTransportError::Proxy:
        return ECONNREFUSED;
    case HttpTransportError::Stopped:
        return ECANCELED;
    case HttpTransportError::Tls:
        return EPROTO;
    case HttpTransportError::BodyOverflow:
        return EMSGSIZE;
    default:
        return EIO;
    }
}

struct RequestState
{
    AzureToken token;
    std::atomic<bool> expired{false};
    // Method and path, never the query.
    std::string description;
    // The layer's level when the request started.
    int level = 0;
};

template <typename R>
using Completer = std::function<R(HttpResponse&)>;

template <typename R>
void ProcessResult(const std::shared_ptr<Query<R>>& query, HttpResponse& response,
                   const RequestState& state, const Completer<R>& completer,
                   std::int32_t alsoAccepted)
{
    try
    {
        const bool accepted = alsoAccepted != 0 && response.statusCode == alsoAccepted &&
                              response.transportError == HttpTransportError::None;
        if (auto failure = AzureLowLevelHelper::FailureOf(response); failure && !accepted)
        {
            if (response.transportError == HttpTransportError::Stopped && state.token.IsCanceled())
            {
                THROW_EXCEPTION(ObjectStoreOperationCancelledException());
            }
            if (response.transportError == HttpTransportError::Stopped && state.expired.load())
            {
                failure->text = "The request exceeded its maximum execution time";
                failure->transport->errorNumber = ETIMEDOUT;
            }
            AzureException error(*failure);
            LayerLog(state.level, 1, "Azure request ", state.description,
                     " failed: ", error.Details);
            THROW_EXCEPTION(error);
        }
        // The line goes out before the caller wakes, so that the caller's next lines follow it.
        if constexpr (std::is_void_v<R>)
        {
            completer(response);
            LayerLog(state.level, 3, "Azure request ", state.description, " completed with status ",
                     response.statusCode);
            query->SetResult(std::make_unique<ResultMessage<void>>());
        }
        else
        {
            auto result = std::make_unique<ResultMessage<R>>(completer(response));
            LayerLog(state.level, 3, "Azure request ", state.description, " completed with status ",
                     response.statusCode);
            query->SetResult(std::move(result));
        }
    }
    catch (const AzureException&)
    {
        query->SetException(std::current_exception());
    }
    catch (const ObjectStoreOperationCancelledException&)
    {
        query->SetException(std::current_exception());
    }
    catch (const std::exception& e)
    {
        const Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Unknown Azure exception occurred: ", e.what());
        }
        query->SetException(std::current_exception());
    }
    catch (...)
    {
        query->SetException(std::current_exception());
    }
}

std::string PathOf(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    const auto pathStart = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    const auto queryStart = url.find('?');
    if (pathStart == std::string::npos)
    {
        return "/";
    }
    return url.substr(pathStart,
                      queryStart == std::string::npos ? std::string::npos : queryStart - pathStart);
}

// Starts the request; the completion runs ProcessResult. `alsoAccepted` names a failure status
// that is the operation's answer (a missing container for the existence check).
template <typename R>
FutureRef<R> Send(const AzureBlobClient& client, std::shared_ptr<HttpRequest> request,
                  const ActorRefWeak& actor, const std::unique_ptr<AzureCancellationToken>& token,
                  Completer<R> completer, std::int32_t alsoAccepted = 0)
{
    auto query = std::make_shared<Query<R>>(actor, nullptr, std::make_unique<Promise<R>>());
    FutureRef<R> future = query->GetTypedFuture();
    auto state = std::make_shared<RequestState>();
    if (token)
    {
        state->token = token->token;
    }
    state->level = libraryLevel.load();
    state->description = std::string(HttpMethodName(request->method)) + " " + PathOf(request->url);
    const auto deadline = std::chrono::steady_clock::now() + client.Options().maximumExecutionTime;
    request->continueRequest = [state, deadline] {
        if (state->token.IsCanceled())
        {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            state->expired.store(true);
            return false;
        }
        return true;
    };
    LayerLog(state->level, 4, "Azure request ", state->description, " started");
    auto finish = [query, state, completer = std::move(completer),
                   alsoAccepted](HttpResponse&& response) mutable {
        auto shared = std::make_shared<HttpResponse>(std::move(response));
        Dispatch([query, state, completer, alsoAccepted, shared] {
            ProcessResult<R>(query, *shared, *state, completer, alsoAccepted);
        });
    };
    if (state->token.IsCanceled())
    {
        // Cancelled before it started: nothing goes out.
        HttpResponse stopped;
        stopped.transportError = HttpTransportError::Stopped;
        stopped.transportMessage = "The exchange was stopped";
        finish(std::move(stopped));
        return future;
    }
    client.Engine()->Send(std::move(request), std::move(finish));
    return future;
}

std::string BodyText(const HttpResponse& response)
{
    std::string text;
    if (response.body)
    {
        response.body->seekg(0);
        text.assign(std::istreambuf_iterator<char>(*response.body), {});
    }
    return text;
}

void RequireBlobName(const std::string& blob)
{
    if (blob.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("A blob request needs a blob name"));
    }
}

const std::vector<std::pair<std::string, std::string>> containerQuery = {{"restype", "container"}};

MemRange ExtractRead(const HttpResponse& response, BasicMutableBuffer* buffer, std::uint64_t offset)
{
    if (response.statusCode == 416)
    {
        // A read at or past the blob's end: no bytes, when the answer names the size.
        const auto total = ContentRangeTotal(response.Header("content-range").value_or(""));
        if (!total || offset < *total)
        {
            ThrowBadAnswer(response, "The service refused the range of a read inside the blob");
        }
        return MemRange(buffer->GetData(), 0);
    }
    const auto length = response.ContentLength();
    if (!length)
    {
        ThrowBadAnswer(response, "The answer to a read carries no Content-Length");
    }
    if (response.bodyBytes != *length)
    {
        ThrowBadAnswer(response, "The answer to a read carries " +
                                     std::to_string(response.bodyBytes) + " bytes of the " +
                                     std::to_string(*length) + " it announces");
    }
    if (response.statusCode == 206 && *length == 0)
    {
        // The emulator answers a read at the blob's end with an empty range
        // ("bytes <size>-<size - 1>/<size>") where the service refuses it (416).
        const auto total = ContentRangeTotal(response.Header("content-range").value_or(""));
        if (!total || offset < *total)
        {
            ThrowBadAnswer(response, "The answer to a read inside the blob is empty");
        }
        return MemRange(buffer->GetData(), 0);
    }
    if (response.statusCode == 206)
    {
        const auto range = ParseContentRange(response.Header("content-range").value_or(""));
        if (!range || range->first != offset || range->last - range->first + 1 != *length ||
            *length > buffer->GetSize())
        {
            ThrowBadAnswer(response, "The answer to a read is for another range than asked (" +
                                         response.Header("content-range").value_or("none") +
                                         " for " + std::to_string(*length) + " bytes)");
        }
    }
    else if (offset != 0 || *length > buffer->GetSize())
    {
        // A 200 is the whole blob: right only for a read from byte 0 that it fits.
        ThrowBadAnswer(response, "The answer to a ranged read is not the range asked");
    }
    return MemRange(buffer->GetData(), static_cast<std::size_t>(*length));
}

} // namespace AzureLowLevelHelperLocal

void AzureLowLevelHelper::InitApi(std::uint32_t threads)
{
    std::call_once(AzureLowLevelHelperLocal::poolOnce, [threads] {
        AzureLowLevelHelperLocal::pool = new boost::asio::thread_pool(threads);
        AzureLowLevelHelperLocal::poolThreads.store(threads);
    });
    if (AzureLowLevelHelperLocal::poolThreads.load() != threads)
    {
        THROW_EXCEPTION(InternalErrorException("The Azure SDK thread pool is not resizable!"));
    }
}

std::uint32_t AzureLowLevelHelper::GetThreadCount()
{
    return AzureLowLevelHelperLocal::poolThreads.load();
}

void AzureLowLevelHelper::SetLogLevel(LogLevel level)
{
    int library = 0;
    switch (level)
    {
    case LogLevel::Disabled:
        library = 0;
        break;
    case LogLevel::Fatal:
    case LogLevel::Critical:
    case LogLevel::Error:
        library = 1;
        break;
    case LogLevel::Warning:
        library = 2;
        break;
    case LogLevel::Notice:
    case LogLevel::Info:
        library = 3;
        break;
    case LogLevel::Debug:
    case LogLevel::Trace:
        library = 4;
        break;
    }
    AzureLowLevelHelperLocal::libraryLevel.store(library);
}

int AzureLowLevelHelper::GetLibraryLogLevel()
{
    return AzureLowLevelHelperLocal::libraryLevel.load();
}

std::optional<AzureRequestFailure> AzureLowLevelHelper::FailureOf(const HttpResponse& response)
{
    if (response.transportError == HttpTransportError::None && response.statusCode >= 200 &&
        response.statusCode < 300)
    {
        return std::nullopt;
    }
    AzureRequestFailure failure;
    failure.statusCode = static_cast<std::uint32_t>(std::max(response.statusCode, 0));
    failure.errorCode = response.Header("x-ms-error-code").value_or("");
    if (const auto document = S3XmlDocument::Parse(response.errorBody))
    {
        if (failure.errorCode.empty())
        {
            failure.errorCode = document->RootChildText("Code").value_or("");
        }
        failure.errorMessage = document->RootChildText("Message").value_or("");
    }
    if (response.transportError != HttpTransportError::None)
    {
        failure.text = std::string(HttpTransportErrorName(response.transportError)) + ": " +
                       response.transportMessage;
        AzureRequestFailure::Transport transport;
        transport.errorNumber =
            response.osErrno != 0
                ? response.osErrno
                : AzureLowLevelHelperLocal::ErrnoOfTransport(response.transportError);
        transport.responsePresent = response.statusCode != 0;
        failure.transport = transport;
    }
    else
    {
        failure.text =
            "The service answered with HTTP status " + std::to_string(response.statusCode);
    }
    return failure;
}

ObjectInfo AzureLowLevelHelper::MakeObjectInfo(const std::string& name,
                                               const AzureBlobProperties& properties)
{
    const auto time = ParseObjectTime(properties.lastModified);
    if (!time)
    {
        AzureRequestFailure failure;
        failure.text = "The blob \"" + name + "\" has no valid modification time";
        THROW_EXCEPTION(AzureException(failure));
    }
    ObjectInfo info;
    info.key = name;
    info.size = properties.contentLength;
    // Floored, so that a time before 1970 with a fraction goes to the second before it.
    info.lastModified = std::chrono::floor<std::chrono::seconds>(*time);
    return info;
}

FutureRef<bool>
AzureLowLevelHelper::ContainerExistsAsync(const AzureBlobClient& client,
                                          const std::string& container, const ActorRefWeak& actor,
                                          std::unique_ptr<AzureCancellationToken> token)
{
    auto request = client.MakeRequest(HttpMethod::Head, container, "",
                                      AzureLowLevelHelperLocal::containerQuery, {});
    return AzureLowLevelHelperLocal::Send<bool>(
        client, std::move(request), actor, token,
        [](HttpResponse& response) { return response.statusCode != 404; }, 404);
}

FutureRef<bool> AzureLowLevelHelper::CreateContainerAsync(const AzureBlobClient& client,
                                                          const std::string& container,
                                                          const ActorRefWeak& actor)
{
    // No "x-ms-blob-public-access": the container and its blobs allow no anonymous access.
    auto request = client.MakeRequest(HttpMethod::Put, container, "",
                                      AzureLowLevelHelperLocal::containerQuery, {});
    return AzureLowLevelHelperLocal::Send<bool>(
        client, std::move(request), actor, nullptr,
        [](HttpResponse& response) {
            if (response.statusCode != 409)
            {
                return true;
            }
            auto failure = AzureLowLevelHelper::FailureOf(response);
            if (failure->errorCode == "ContainerAlreadyExists")
            {
                return false;
            }
            THROW_EXCEPTION(AzureException(*failure));
        },
        409);
}

FutureRef<void> AzureLowLevelHelper::DeleteContainerAsync(const AzureBlobClient& client,
                                                          const std::string& container,
                                                          const ActorRefWeak& actor)
{
    auto request = client.MakeRequest(HttpMethod::Delete, container, "",
                                      AzureLowLevelHelperLocal::containerQuery, {});
    return AzureLowLevelHelperLocal::Send<void>(client, std::move(request), actor, nullptr,
                                                [](HttpResponse&) {});
}

FutureRef<MemRange>
AzureLowLevelHelper::GetBlobAsync(const AzureBlobClient& client, const std::string& container,
                                  const std::string& blob, BasicMutableBuffer* buffer,
                                  std::uint64_t offset, const ActorRefWeak& actor,
                                  std::unique_ptr<AzureCancellationToken> token)
{
    AzureLowLevelHelperLocal::RequireBlobName(blob);
    if (buffer == nullptr || buffer->GetSize() == 0)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("A blob read needs a buffer of at least one byte"));
    }
    auto request = client.MakeRequest(HttpMethod::Get, container, blob, {},
                                      {{"x-ms-range", FormatByteRange(offset, buffer->GetSize())}});
    request->responseStreamFactory = [buffer]() -> std::unique_ptr<std::iostream> {
        return std::make_unique<MemRangeStream>(MemRange(buffer->GetData(), buffer->GetSize()));
    };
    return AzureLowLevelHelperLocal::Send<MemRange>(
        client, std::move(request), actor, token,
        [buffer, offset](HttpResponse& response) {
            return AzureLowLevelHelperLocal::ExtractRead(response, buffer, offset);
        },
        416);
}

FutureRef<void> AzureLowLevelHelper::PutBlobAsync(const AzureBlobClient& client,
                                                  const std::string& container,
                                                  const std::string& blob, const MemRange& data,
                                                  const ActorRefWeak& actor,
                                                  std::unique_ptr<AzureCancellationToken> token)
{
    AzureLowLevelHelperLocal::RequireBlobName(blob);
    auto request = client.MakeRequest(HttpMethod::Put, container, blob, {},
                                      {{"x-ms-blob-type", "BlockBlob"}}, data.GetSize());
    request->body = std::make_shared<MemRangeStream>(data);
    request->bodyLength = data.GetSize();
    return AzureLowLevelHelperLocal::Send<void>(client, std::move(request), actor, token,
                                                [](HttpResponse&) {});
}

FutureRef<ObjectInfo> AzureLowLevelHelper::BlobPropertiesAsync(
    const AzureBlobClient& client, const std::string& container, const std::string& blob,
    const ActorRefWeak& actor, std::unique_ptr<AzureCancellationToken> token)
{
    AzureLowLevelHelperLocal::RequireBlobName(blob);
    auto request = client.MakeRequest(HttpMethod::Head, container, blob, {}, {});
    return AzureLowLevelHelperLocal::Send<ObjectInfo>(
        client, std::move(request), actor, token, [blob](HttpResponse& response) {
            const auto length = response.ContentLength();
            if (!length)
            {
                // Without its length the answer says nothing of the size.
                AzureLowLevelHelperLocal::ThrowBadAnswer(
                    response, "The answer to a properties request gives no blob size");
            }
            return MakeObjectInfo(
                blob, AzureBlobProperties{response.Header("last-modified").value_or(""), *length});
        });
}

FutureRef<void> AzureLowLevelHelper::DeleteBlobAsync(const AzureBlobClient& client,
                                                     const std::string& container,
                                                     const std::string& blob,
                                                     const ActorRefWeak& actor,
                                                     std::unique_ptr<AzureCancellationToken> token)
{
    AzureLowLevelHelperLocal::RequireBlobName(blob);
    auto request = client.MakeRequest(HttpMethod::Delete, container, blob, {}, {});
    return AzureLowLevelHelperLocal::Send<void>(client, std::move(request), actor, token,
                                                [](HttpResponse&) {});
}

FutureRef<std::vector<ObjectInfo>>
AzureLowLevelHelper::ListBlobsAsync(const AzureBlobClient& client, const std::string& container,
                                    const std::string& prefix, ListObjectsContext* context,
                                    const ActorRefWeak& actor,
                                    std::unique_ptr<AzureCancellationToken> token)
{
    std::vector<std::pair<std::string, std::string>> query = {
        {"restype", "container"}, {"comp", "list"}, {"maxresults", "1000"}};
    if (!prefix.empty())
    {
        query.emplace_back("prefix", prefix);
    }
    if (context != nullptr && !context->marker.empty())
    {
        query.emplace_back("marker", context->marker);
    }
    auto request = client.MakeRequest(HttpMethod::Get, container, "", query, {});
    request->responseStreamFactory = []() -> std::unique_ptr<std::iostream> {
        return std::make_unique<std::stringstream>();
    };
    return AzureLowLevelHelperLocal::Send<std::vector<ObjectInfo>>(
        client, std::move(request), actor, token, [context](HttpResponse& response) {
            const auto document =
                S3XmlDocument::Parse(AzureLowLevelHelperLocal::BodyText(response));
            if (!document || document->RootName() != "EnumerationResults")
            {
                AzureLowLevelHelperLocal::ThrowBadAnswer(response,
                                                         "The listing's answer is not a listing");
            }
            std::vector<ObjectInfo> page;
            for (const auto& blobs : document->Root().Children("Blobs"))
            {
                const auto items = blobs.Children("Blob");
                page.reserve(page.size() + items.size());
                for (const auto& item : items)
                {
                    const auto properties = item.Children("Properties");
                    AzureBlobProperties read;
                    if (!properties.empty())
                    {
                        read.lastModified = properties[0].ChildText("Last-Modified").value_or("");
                        read.contentLength =
                            ParseDecimal(properties[0].ChildText("Content-Length").value_or(""))
                                .value_or(0);
                    }
                    page.push_back(MakeObjectInfo(item.ChildText("Name").value_or(""), read));
                }
            }
            if (context != nullptr)
            {
                const std::string next = document->RootChildText("NextMarker").value_or("");
                context->truncated = !next.empty();
                context->marker = next;
            }
            return page;
        });
}
