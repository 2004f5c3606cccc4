/*
 * Runs the S3 object and bucket operations as asynchronous HTTP exchanges. Each asynchronous
 * operation checks its names, has the client build the request, adds a body or response stream
 * where needed, and passes it to Send with a function that turns the answer into the result. Send
 * deals with failures first and calls that function only on an answer it can judge. A reset flag,
 * where one is given, turns failures of the exchange into ObjectStoreConnectionResetException.
 * Read buffers and listing contexts are held by plain pointer, so the caller must keep them alive
 * until the future completes.
 */
#include "ObjectStore/S3Store/S3LowLevelHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/Common/Http/HttpQuery.h"
#include "ObjectStore/Common/HttpClientRequest.h"
#include "ObjectStore/Common/MemRangeStream.h"
#include "ObjectStore/Common/ObjectTime.h"
#include "ObjectStore/S3Store/S3StoreException.h"
#include "ObjectStore/S3Store/S3Xml.h"

#include <strings.h>

#include <charconv>
#include <sstream>

namespace S3LowLevelHelperLocal {

// A null flag leaves the request as it is; bucket creation and deletion pass none. The lambda
// holds its own copy of the flag, since it is called while the exchange runs, after this function
// has returned.
void AttachResetFlag(HttpRequest& request, const S3ResetFlag& flag)
{
    if (flag)
    {
        request.continueRequest = [flag] { return !flag->load(); };
    }
}

// Reports an answer that arrived but cannot be used in the same way as a transport failure:
// NETWORK_CONNECTION and retryable, so the caller may ask again.
[[noreturn]] void ThrowBadAnswer(const std::string& what)
{
    THROW_EXCEPTION(S3StoreException(S3NetworkError(what)));
}

// The epoch when the time does not parse or the clock cannot hold it: the time is not worth
// failing an answer for.
std::chrono::system_clock::time_point ParseTime(const std::string& text)
{
    return ParseObjectTime(text).value_or(std::chrono::system_clock::time_point());
}

// Checks the answer to a ranged read and returns the filled part of `buffer`. The bytes are
// already there, written by the request's response stream, so this only makes sure that they are
// the bytes asked for. The result points into `buffer` and owns nothing.
MemRange ExtractRead(const HttpResponse& response, BasicMutableBuffer* buffer, std::uint64_t offset,
                     bool* cacheHit)
{
    if (response.statusCode == 416)
    {
        // A read at or past the object's end: no bytes, when the answer names the size.
        // The size comes as "Content-Range: bytes */<size>" or in the error body.
        auto total = ContentRangeTotal(response.Header("content-range").value_or(""));
        if (!total)
        {
            const auto document = S3XmlDocument::Parse(response.errorBody);
            if (document)
            {
                total = ParseDecimal(document->RootChildText("ActualObjectSize").value_or(""));
            }
        }
        // For an object of 1000 bytes, a read at offset 1000 or 1500 gives an empty range. A 416
        // at offset 999 contradicts the size and is an error, as is a 416 that names no size at
        // all.
        if (!total || offset < *total)
        {
            ThrowBadAnswer("The server refused the range of a read inside the object");
        }
        return MemRange(buffer->GetData(), 0);
    }
    const auto length = response.ContentLength();
    if (!length)
    {
        ThrowBadAnswer("The answer to a read carries no Content-Length");
    }
    // Catches a body that was cut short. If 4096 bytes are announced and 3000 arrive, the rest of
    // the buffer still holds its old contents, which would pass for object data.
    if (response.bodyBytes != *length)
    {
        ThrowBadAnswer("The answer to a read carries " + std::to_string(response.bodyBytes) +
                       " bytes of the " + std::to_string(*length) + " it announces");
    }
    if (response.statusCode == 206)
    {
        // Both ends of the range are inclusive: a read at offset 100 answered with "bytes
        // 100-149/1000" needs a Content-Length of 149 - 100 + 1 = 50. A length below the buffer's
        // size is accepted, since a read may run past the object's end.
        const auto range = ParseContentRange(response.Header("content-range").value_or(""));
        if (!range || range->first != offset || range->last - range->first + 1 != *length ||
            *length > buffer->GetSize())
        {
            ThrowBadAnswer("The answer to a read is for another range than asked");
        }
    }
    else if (response.statusCode != 200 || offset != 0 || *length > buffer->GetSize())
    {
        // A 200 is the whole object: right only for a read from byte 0 that it fits.
        ThrowBadAnswer("The answer to a ranged read is not the range asked");
    }
    // *cacheHit is written only when the answer carries the header, and not at all for a 416, so
    // the caller has to initialise it.
    if (cacheHit != nullptr)
    {
        if (const auto status = response.Header("x-amz-meta-cache-status"))
        {
            *cacheHit = ::strcasecmp(status->c_str(), "HIT") == 0;
        }
    }
    // The checks above hold the length within the buffer's size, so the cast to size_t loses
    // nothing.
    return MemRange(buffer->GetData(), static_cast<std::size_t>(*length));
}

// The common path of the asynchronous operations. `extract` sees only answers that passed the
// failure check, plus a read's 416 when `rangeAnswer` is true. The callback captures the client
// although it does not use it: this keeps the client, and with it the engine, alive until the
// answer is handled, even if its owner has moved on to a new one.
template <typename R>
FutureRef<R> Send(const S3ClientRef& client, std::shared_ptr<HttpRequest> request,
                  const ActorRefWeak& caller, S3ResetFlag resetFlag,
                  std::function<R(HttpResponse&)> extract, bool rangeAnswer = false)
{
    // Must come before the request and the flag are moved into the query below.
    AttachResetFlag(*request, resetFlag);
    return SendHttpQuery<R>(client->Engine(), std::move(request), caller,
                            [client, resetFlag = std::move(resetFlag), extract = std::move(extract),
                             rangeAnswer](HttpResponse& response) -> R {
                                // A read's 416 is its own to judge (a read at the object's end).
                                if (!(rangeAnswer && response.statusCode == 416 &&
                                      response.transportError == HttpTransportError::None))
                                {
                                    // Stays outside the try block because it makes the reset check
                                    // itself.
                                    S3LowLevelHelper::ThrowIfFailed(response, resetFlag);
                                }
                                try
                                {
                                    return extract(response);
                                }
                                catch (const S3StoreException&)
                                {
                                    // An unusable answer of a reset generation is a reset like any
                                    // other failure.
                                    if (resetFlag && resetFlag->load())
                                    {
                                        THROW_EXCEPTION(ObjectStoreConnectionResetException());
                                    }
                                    // Rethrows the same exception, so its type and error details
                                    // reach the caller unchanged.
                                    throw;
                                }
                            });
}

// Works on one character at a time, so the ampersands it adds are not escaped again. Quotes pass
// unchanged, which suits element text, its use here, but would not do for an attribute value.
std::string XmlEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : text)
    {
        switch (c)
        {
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string Lower(std::string text)
{
    for (char& c : text)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// An empty name turns a request into another one: an object request without a key addresses
// the bucket itself ("/bucket": a listing read as the object's bytes, a bucket made or deleted),
// one without a bucket a bucket named after the key.
void RequireObjectName(const std::string& bucket, const std::string& key)
{
    if (bucket.empty() || key.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "An object request needs a bucket name and a key, got bucket \"" + bucket +
            "\" and key \"" + key + "\""));
    }
}

// Without a bucket the request would address the service itself, where a GET lists the account's
// buckets instead of a bucket's objects.
void RequireBucketName(const std::string& bucket)
{
    if (bucket.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("A bucket request needs a bucket name"));
    }
}

} // namespace S3LowLevelHelperLocal

// A successful answer returns before the flag is read, so a result that completed in spite of a
// reset is still delivered. On failure the flag comes first: an exchange broken off by the reset
// can itself look like a transport error and would otherwise be reported as a network failure.
void S3LowLevelHelper::ThrowIfFailed(const HttpResponse& response, const S3ResetFlag& resetFlag)
{
    // Redirects count as failures too. The transport error is tested beside the status because an
    // exchange can break after a 200 has already been received.
    const bool failed = response.transportError != HttpTransportError::None ||
                        response.statusCode < 200 || response.statusCode >= 300;
    if (!failed)
    {
        return;
    }
    if (resetFlag && resetFlag->load())
    {
        THROW_EXCEPTION(ObjectStoreConnectionResetException());
    }
    if (response.transportError != HttpTransportError::None)
    {
        THROW_EXCEPTION(S3StoreException(
            S3NetworkError(std::string(HttpTransportErrorName(response.transportError)) + ": " +
                           response.transportMessage)));
    }
    THROW_EXCEPTION(S3StoreException(S3ErrorFromResponse(response)));
}

// `buffer` must not be null or empty; GetObjectAsync checks this before it calls, and a direct
// caller has to do the same. The buffer's size sets how many bytes are asked for.
std::shared_ptr<HttpRequest> S3LowLevelHelper::CreateGetObjectRequest(const S3Client& client,
                                                                      const std::string& bucket,
                                                                      const std::string& key,
                                                                      BasicMutableBuffer* buffer,
                                                                      std::uint64_t offset)
{
    auto request = client.MakeRequest(HttpMethod::Get, bucket, key, {},
                                      {{"range", FormatByteRange(offset, buffer->GetSize())}});
    // Each call gives a new stream at the start of the buffer, and the body goes straight into the
    // caller's memory. The size is read again here, so the buffer must not be resized after the
    // request is built, or the stream and the range header would disagree.
    request->responseStreamFactory = [buffer]() -> std::unique_ptr<std::iostream> {
        return std::make_unique<MemRangeStream>(MemRange(buffer->GetData(), buffer->GetSize()));
    };
    return request;
}

FutureRef<MemRange>
S3LowLevelHelper::GetObjectAsync(const S3ClientRef& client, const std::string& bucket,
                                 const std::string& key, BasicMutableBuffer* buffer,
                                 std::uint64_t offset, const ActorRefWeak& caller, bool* cacheHit,
                                 S3ResetFlag resetFlag)
{
    // The arguments are checked before anything is sent, so these errors are thrown by the call
    // itself and do not arrive through the future.
    S3LowLevelHelperLocal::RequireObjectName(bucket, key);
    // A size of zero has to be refused because an HTTP byte range names its first and last byte
    // and so cannot express an empty read.
    if (buffer == nullptr || buffer->GetSize() == 0)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("An object read needs a buffer of at least one byte"));
    }
    // A 416 is an answer here (a read at the object's end), not a failure.
    return S3LowLevelHelperLocal::Send<MemRange>(
        client, CreateGetObjectRequest(*client, bucket, key, buffer, offset), caller,
        std::move(resetFlag),
        [buffer, offset, cacheHit](HttpResponse& response) {
            return S3LowLevelHelperLocal::ExtractRead(response, buffer, offset, cacheHit);
        },
        true);
}

// The body stream works on the memory behind `data` without owning it, so the caller must keep
// that memory alive and unchanged until the future completes. The result carries no value:
// completion without an exception means that the store answered with a 2xx status.
FutureRef<void> S3LowLevelHelper::PutObjectAsync(const S3ClientRef& client,
                                                 const std::string& bucket, const std::string& key,
                                                 const MemRange& data,
                                                 const std::string& storageClass,
                                                 const ActorRefWeak& caller, S3ResetFlag resetFlag)
{
    S3LowLevelHelperLocal::RequireObjectName(bucket, key);
    auto request = client->MakeRequest(
        HttpMethod::Put, bucket, key, {},
        {{"content-type", "application/octet-stream"}, {"x-amz-storage-class", storageClass}});
    request->body = std::make_shared<MemRangeStream>(data);
    request->bodyLength = data.GetSize();
    return S3LowLevelHelperLocal::Send<void>(client, std::move(request), caller,
                                             std::move(resetFlag), [](HttpResponse&) {});
}

// Reads size and time from the headers alone. A missing or unreadable Last-Modified gives the
// epoch, while a missing length fails the call. A missing object is reported as
// RESOURCE_NOT_FOUND, derived from the 404, as the answer has no body to name a code.
FutureRef<ObjectInfo> S3LowLevelHelper::HeadObjectAsync(const S3ClientRef& client,
                                                        const std::string& bucket,
                                                        const std::string& key,
                                                        const ActorRefWeak& caller,
                                                        S3ResetFlag resetFlag)
{
    S3LowLevelHelperLocal::RequireObjectName(bucket, key);
    return S3LowLevelHelperLocal::Send<ObjectInfo>(
        client, client->MakeRequest(HttpMethod::Head, bucket, key, {}, {}), caller,
        std::move(resetFlag), [key](HttpResponse& response) {
            ObjectInfo info;
            // The answer does not repeat the key, so it comes from the copy captured with the
            // callback.
            info.key = key;
            info.lastModified =
                S3LowLevelHelperLocal::ParseTime(response.Header("last-modified").value_or(""));
            // Without its length the answer says nothing of the size: 0 would make the object
            // look empty.
            const auto length = response.ContentLength();
            if (!length)
            {
                S3LowLevelHelperLocal::ThrowBadAnswer(
                    "The answer to a HEAD does not give the object's size");
            }
            info.size = *length;
            return info;
        });
}

// S3 also answers a delete with success when the key does not exist, so completion does not prove
// that there was an object.
FutureRef<void> S3LowLevelHelper::DeleteObjectAsync(const S3ClientRef& client,
                                                    const std::string& bucket,
                                                    const std::string& key,
                                                    const ActorRefWeak& caller,
                                                    S3ResetFlag resetFlag)
{
    S3LowLevelHelperLocal::RequireObjectName(bucket, key);
    return S3LowLevelHelperLocal::Send<void>(
        client, client->MakeRequest(HttpMethod::Delete, bucket, key, {}, {}), caller,
        std::move(resetFlag), [](HttpResponse&) {});
}

// Fetches one page of a listing. `context` is both input and output: its marker says where the
// page starts, and the answer puts the next start in its place. To read everything, call again
// with the same context while `truncated` is true, one call at a time. A null context gives the
// first page only.
FutureRef<std::vector<ObjectInfo>>
S3LowLevelHelper::ListObjectsAsync(const S3ClientRef& client, const std::string& bucket,
                                   const std::string& prefix, ListObjectsContext* context,
                                   const ActorRefWeak& caller, S3ResetFlag resetFlag)
{
    S3LowLevelHelperLocal::RequireBucketName(bucket);
    std::vector<std::pair<std::string, std::string>> query;
    if (!prefix.empty())
    {
        query.emplace_back("prefix", prefix);
    }
    if (context != nullptr && !context->marker.empty())
    {
        query.emplace_back("marker", context->marker);
    }
    // The empty key is intended: a GET on the bucket itself is what makes this a listing.
    auto request = client->MakeRequest(HttpMethod::Get, bucket, "", query, {});
    // The size of a listing is not known in advance, so it is collected in a stream that grows,
    // unlike an object read with its fixed buffer.
    request->responseStreamFactory = []() -> std::unique_ptr<std::iostream> {
        return std::make_unique<std::stringstream>();
    };
    return S3LowLevelHelperLocal::Send<std::vector<ObjectInfo>>(
        client, std::move(request), caller, std::move(resetFlag),
        [context](HttpResponse& response) {
            std::string text;
            if (response.body)
            {
                // Goes back to the start so that the whole document is read, wherever the stream's
                // position was left.
                response.body->seekg(0);
                text.assign(std::istreambuf_iterator<char>(*response.body), {});
            }
            const auto document = S3XmlDocument::Parse(text);
            // The root name is checked because any other XML document has no Contents elements and
            // would pass for an empty bucket.
            if (!document || document->RootName() != "ListBucketResult")
            {
                S3LowLevelHelperLocal::ThrowBadAnswer("The listing's answer is not a listing");
            }
            std::vector<ObjectInfo> page;
            for (const auto& entry : document->Root().Children("Contents"))
            {
                ObjectInfo info;
                info.key = entry.ChildText("Key").value_or("");
                info.lastModified =
                    S3LowLevelHelperLocal::ParseTime(entry.ChildText("LastModified").value_or(""));
                info.size = ParseDecimal(entry.ChildText("Size").value_or("")).value_or(0);
                page.push_back(std::move(info));
            }
            const bool truncated = document->RootChildText("IsTruncated").value_or("") == "true";
            if (context != nullptr)
            {
                // A truncated page without keys names no place to continue: the listing ends.
                context->truncated = truncated && !page.empty();
                // S3 continues after the marker, so the last key of this page starts the next one:
                // a truncated page of "a", "b" and "c" leaves "c". The context changes only once
                // the page has been read in full, so after a failure the same page can be asked
                // for again.
                context->marker = context->truncated ? page.back().key : std::string();
            }
            return page;
        });
}

// Makes a private bucket, with the region in an XML body only where one is needed. There is no
// reset flag, so a failure always appears as a store error and never as a connection reset.
FutureRef<void>
S3LowLevelHelper::CreateBucketAsync(const S3ClientRef& client, const std::string& provider,
                                    bool locationConstraint, const std::string& region,
                                    const std::string& bucket, const ActorRefWeak& caller)
{
    S3LowLevelHelperLocal::RequireBucketName(bucket);
    const bool aws = S3LowLevelHelperLocal::Lower(provider) == "aws";
    // For AWS, in any letter case, the region alone decides and `locationConstraint` is ignored:
    // "eu-west-1" is sent, while "us-east-1" is left out because S3 does not accept it as a
    // constraint. For other providers the flag decides, so "us-east-1" is sent when it is set. An
    // empty region is never sent.
    const bool constrained =
        aws ? (!region.empty() && region != "us-east-1") : (locationConstraint && !region.empty());
    auto request = client->MakeRequest(HttpMethod::Put, bucket, "", {}, {{"x-amz-acl", "private"}});
    if (constrained)
    {
        // The region is escaped because it is placed inside XML; a stray "&" or "<" would make the
        // document malformed.
        const std::string body =
            "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<LocationConstraint>" +
            S3LowLevelHelperLocal::XmlEscaped(region) +
            "</LocationConstraint></CreateBucketConfiguration>";
        request->body = std::make_shared<std::stringstream>(body);
        request->bodyLength = body.size();
    }
    return S3LowLevelHelperLocal::Send<void>(client, std::move(request), caller, nullptr,
                                             [](HttpResponse&) {});
}

// S3 refuses to delete a bucket that still holds objects, and that refusal arrives as an
// S3StoreException. As with creation, no reset flag applies.
FutureRef<void> S3LowLevelHelper::DeleteBucketAsync(const S3ClientRef& client,
                                                    const std::string& bucket,
                                                    const ActorRefWeak& caller)
{
    // Only the bucket's name is checked, since the empty key below is what directs the DELETE at
    // the bucket and not at an object.
    S3LowLevelHelperLocal::RequireBucketName(bucket);
    return S3LowLevelHelperLocal::Send<void>(
        client, client->MakeRequest(HttpMethod::Delete, bucket, "", {}, {}), caller, nullptr,
        [](HttpResponse&) {});
}
