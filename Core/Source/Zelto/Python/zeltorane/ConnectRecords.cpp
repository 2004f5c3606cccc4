/*
 * Checks and converts the values that data-store calls take and return, and tests new credentials
 * with a single HEAD request. The functions share no state, but some must stay in step: the
 * endpoint that parsing splits into a scheme flag and a rest is joined again in the info record,
 * and the cursor parser reads back what the formatter writes. Bad input leaves as an exception, so
 * a caller that gets a result can use it without a further check.
 */
#include "Zelto/Python/zeltorane/ConnectRecords.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleElement.h"
#include "ObjectStore/Common/BucketNameHelper.h"
#include "ObjectStore/S3Store/S3Client.h"
#include "ObjectStore/S3Store/S3LowLevelHelper.h"
#include "ObjectStore/S3Store/S3StoreException.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <future>
#include <stdexcept>
#include <string_view>

namespace ConnectRecordsLocal {

std::string FailureText(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null for an error that is not wrapped, which then
    // falls through to what(). A wrapped error is asked for its own text, because its what() may
    // be the longer report with the throw site.
    if (const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapped->GetWhat();
    }
    return error.what();
}

} // namespace ConnectRecordsLocal

void ValidateNewDataStoreArguments(const std::string& name, const std::string& accessKey,
                                   const SecureString& secretKey, const std::string& bucketName,
                                   const std::string& region, const std::string& endpoint)
{
    // Throws and so never returns: the first check that fails ends the validation and decides the
    // message.
    auto refuse = [](const std::string& text) { THROW_EXCEPTION(InvalidArgumentException(text)); };
    auto refuseNul = [&refuse](const char* argument, std::string_view value) {
        // The view carries the string's length, so a NUL in the middle is found instead of ending
        // the search.
        if (value.find('\0') != std::string_view::npos)
        {
            refuse(std::string(argument) + " must not contain a NUL character");
        }
    };
    refuseNul("name", name);
    // Counts bytes, not characters: 600 letters of two UTF-8 bytes each make 1200 and are refused,
    // while exactly 1024 bytes pass.
    if (name.size() > MaxDataStoreNameLength)
    {
        refuse("name must be at most " + std::to_string(MaxDataStoreNameLength) +
               " bytes long, not " + std::to_string(name.size()));
    }
    if (accessKey.empty())
    {
        refuse("access_key must not be empty");
    }
    refuseNul("access_key", accessKey);
    if (secretKey.empty())
    {
        refuse("secret_key must not be empty");
    }
    if (!BucketNameHelper::IsValidS3BucketName(bucketName))
    {
        // Only the first 80 bytes are quoted, so a huge argument cannot flood the message; a valid
        // name has at most 63.
        refuse("bucket_name is not a name S3 can give a bucket (3 to 63 lower-case letters, "
               "digits, '.' and '-', beginning and ending with a letter or a digit): \"" +
               bucketName.substr(0, 80) + "\"");
    }
    refuseNul("region", region);
    refuseNul("endpoint", endpoint);
}

StoredEndpoint ParseDataStoreEndpoint(const std::string& endpoint)
{
    if (endpoint.empty())
    {
        return StoredEndpoint{};
    }
    const std::size_t separator = endpoint.find("://");
    if (separator == std::string::npos)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "Endpoint must include scheme (http:// or https://): " + endpoint));
    }
    const std::string scheme = boost::algorithm::to_lower_copy(endpoint.substr(0, separator));
    StoredEndpoint stored;
    stored.endpoint = endpoint.substr(separator + 3);
    if (stored.endpoint.empty())
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Endpoint must include a host after the scheme: " + endpoint));
    }
    // Only http has to change the flag, since useHttps starts as true; https passes both branches
    // untouched.
    if (scheme == "http")
    {
        stored.useHttps = false;
    }
    else if (scheme != "https")
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Endpoint must use http:// or https:// scheme: " + endpoint));
    }
    return stored;
}

DataStoreInfoResult ToInfoResult(const DataStoreInfo& info)
{
    DataStoreInfoResult result;
    result.name = info.name;
    result.keyId = boost::uuids::to_string(info.keyId);
    switch (info.rekeyState)
    {
    case DataStoreRekeyState::None:
        result.rekeyState = "no_rekey";
        break;
    case DataStoreRekeyState::InProgress:
        result.rekeyState = "in_progress";
        break;
    default:
        // A state without a text here fails the call instead of reaching Python as an empty
        // string.
        THROW_EXCEPTION(DataStoresException("Unknown DataStoreRekeyState: " +
                                            std::to_string(static_cast<int>(info.rekeyState))));
    }
    // An entry of another kind gives null and keeps the defaults, with an empty kind. The secret
    // key is not filled in for S3 either; that is left to the caller.
    if (const auto* s3 = std::get_if<S3DataStore>(&info.dataStore))
    {
        result.kind = "S3DataStore";
        result.accessKey = s3->accessKeyId;
        result.bucketName = s3->bucketName;
        result.region = s3->region;
        // An empty endpoint stays empty rather than becoming a bare scheme, which the endpoint
        // parser would refuse.
        if (!s3->endpoint.empty())
        {
            result.endpoint = (s3->useHttps != 0 ? "https://" : "http://") + s3->endpoint;
        }
        result.urlExpirationMinutes = s3->urlExpirationMinutes;
        result.useVirtualAddressing = s3->useVirtualAddressing;
    }
    return result;
}

std::string FormatCursorToken(const std::optional<CursorState>& cursor)
{
    if (!cursor)
    {
        return {};
    }
    // The "|" is written even when no file follows, so the token of a cursor without a file still
    // differs from the empty token of no cursor.
    std::string token = boost::uuids::to_string(cursor->keyId) + "|";
    if (cursor->file)
    {
        token += cursor->file->ToString();
    }
    return token;
}

std::optional<CursorState> ParseCursorToken(const std::string& token)
{
    if (token.empty())
    {
        return std::nullopt;
    }
    // The first "|" is the right one, as the text of a key id contains none.
    const std::size_t separator = token.find('|');
    if (separator == std::string::npos)
    {
        THROW_EXCEPTION(std::runtime_error("Invalid cursor token"));
    }
    CursorState cursor;
    // The generator's own refusal is std::runtime_error "invalid uuid string".
    cursor.keyId = boost::uuids::string_generator()(token.substr(0, separator));
    // When "|" is the last character, substr starts at the end of the token and gives an empty
    // string without throwing, which leaves the cursor without a file.
    const std::string file = token.substr(separator + 1);
    if (!file.empty())
    {
        cursor.file = FileId::FromString(file);
    }
    return cursor;
}

Tuple TelemetryKey(NodeId node, const std::string& event)
{
    // The casts fix the integer types that go into the key; changing one could change the stored
    // key and miss records already written.
    return MakeTuple(static_cast<std::uint8_t>(13), static_cast<std::uint32_t>(node), event);
}

Tuple TelemetryValue(const std::string& account, const std::string& utcTime,
                     const ConstTuple& properties)
{
    // The properties' bytes are joined on as they are, so their elements follow the first two at
    // the same level and are not nested as a third.
    return Tuple::Concat(MakeTuple(account, utcTime),
                         MemRange(properties.GetData(), properties.GetSize()));
}

void ValidateCredentialsWithHead(const S3DataStore& store, const std::string& objectKey,
                                 const std::string& accessKey, const SecureString& secretKey,
                                 const std::vector<TrustAnchorSource>& trustAnchors)
{
    // Client creation is inside the try as well, so a setting it refuses is reported in the same
    // way as a failed request.
    try
    {
        S3ClientParams params;
        params.config.provider = "aws";
        params.config.region = store.region;
        params.config.endpoint = store.endpoint;
        params.config.useHttps = store.useHttps != 0;
        params.config.virtualAddressing = store.useVirtualAddressing;
        params.config.accessKeyId = accessKey;
        // The request layer signs with a plain copy; it never logs or reports it.
        params.config.secretKey.assign(secretKey.data(), secretKey.size());
        // One request is all this client sends, so it gets one connection and none for uploads.
        params.concurrency.downloadConnections = 1;
        params.concurrency.uploadConnections = 0;
        params.trustAnchors = trustAnchors;
        const std::shared_ptr<S3Client> client = CreateS3Client(std::move(params));
        // Shared: the completion may still be returning from set_value when get() wakes up.
        const auto answered = std::make_shared<std::promise<HttpResponse>>();
        std::future<HttpResponse> answer = answered->get_future();
        client->Engine().Send(
            client->MakeRequest(HttpMethod::Head, store.bucketName, objectKey, {}, {}),
            [answered](HttpResponse&& response) { answered->set_value(std::move(response)); });
        // Blocks the calling thread until the completion has delivered a response; the client, a
        // local, stays alive meanwhile. A failed response throws here and is rethrown below with
        // the prefix.
        S3LowLevelHelper::ThrowIfFailed(answer.get(), nullptr);
    }
    catch (const std::exception& error)
    {
        THROW_EXCEPTION(DataStoresException("Failed to validate credentials: " +
                                            ConnectRecordsLocal::FailureText(error)));
    }
}
