/*
 * Translates query parameters into calls on the entry point, and the one answer with a body into
 * JSON. Text is parsed and required parameters are fetched here, before the entry point is called,
 * so a malformed request fails without reaching its administrator check. GET settles the sub-path
 * first and PUT the proof and the path first, which decides the error a request with several
 * mistakes receives. A successful PUT writes nothing to the reply.
 */
#include "FileSystem/Client/Rest/Private/ExternalFilesRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Object.h>

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

namespace {

constexpr const char* SingleObjectFile = "single-object-file";
constexpr const char* HttpLinkFile = "http-link-file";
constexpr const char* HttpLinkFileUrl = "http-link-file-url";

// A "-" is refused rather than negated modulo 2^64: the creator trusts a given size, and a
// wrapped "-1" would make a file of 16 EiB over a small object.
std::uint64_t ParseSize(const std::string& text)
{
    // std::from_chars accepts no plus sign, so a single one is removed by hand: "+42" is read as
    // 42, while "++42" still fails on the second sign.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
    {
        digits.remove_prefix(1);
    }
    std::uint64_t size = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, size);
    // Three ways to fail: nothing to read ("" or "+"), no number or one too large ("-1",
    // "18446744073709551616"), and text left over. For "12k" the conversion succeeds with 12 but
    // stops at the "k", which only the comparison with the end reveals.
    if (digits.empty() || error != std::errc() || stop != end)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid size value: " + text));
    }
    return size;
}

boost::filesystem::path RequiredPath(const HttpParameters& parameters)
{
    return boost::filesystem::path(GetParameterValue(parameters, "path", true));
}

} // namespace

ExternalFilesRest::ExternalFilesRest(ExternalFiles* externalFiles, ActorRef userSession,
                                     ActorRef telemetryClient)
    : entryPoint(externalFiles, std::move(userSession), std::move(telemetryClient))
{}

std::optional<SingleObjectFileMetadata>
ExternalFilesRest::ParseSingleObjectFileMetadata(const HttpParameters& parameters)
{
    // Presence is decided by the key alone. "size=" therefore counts as given and is refused
    // further down, instead of silently creating the file without metadata.
    const bool hasSize = FindQueryParameter(parameters, "size") != parameters.end();
    const bool hasChecksum = FindQueryParameter(parameters, "checksum") != parameters.end();
    if (hasSize != hasChecksum)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("--size and --checksum must be provided together"));
    }
    // Past the check above both flags are equal, so testing one of them answers for both.
    if (!hasSize)
    {
        return std::nullopt;
    }
    SingleObjectFileMetadata metadata;
    // The size is examined before the checksum, so its error wins when both are bad. The checksum
    // is taken as text, with no check of its format here.
    metadata.size = ParseSize(GetParameterValue(parameters, "size", true));
    metadata.checksum = GetParameterValue(parameters, "checksum", true);
    return metadata;
}

void ExternalFilesRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                                const HttpParameters& parameters, std::istream* body,
                                std::ostream* reply)
{
    // An unknown sub-path goes to the default handler before any parameter is read, so it needs no
    // proof; in HttpPut the order is the reverse.
    if (path != SingleObjectFile)
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const AuthorizationParams authorization = MakeWorkspaceTokenAuthorization(parameters);
    const ExternalFileInfo info =
        entryPoint.GetExternalFileInfo(authorization, RequiredPath(parameters));
    // The presigned URL stays out of the answer: it would hand the object to whoever reads it.
    Poco::JSON::Object document;
    // The key is left out when the store name is absent or empty, so a reader must treat
    // "datastore" as optional, whereas "objectId" is set in every answer.
    if (info.dataStoreName && !info.dataStoreName->empty())
    {
        document.set("datastore", *info.dataStoreName);
    }
    document.set("objectId", info.objectId);
    // The only write to the reply, reached once the query has succeeded; a refused request leaves
    // the stream untouched.
    document.stringify(*reply, 0);
}

void ExternalFilesRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                                const HttpParameters& parameters, std::istream* body,
                                std::ostream* reply)
{
    // The proof and the path come first, so a request without them is refused as such whatever
    // its sub-path.
    const AuthorizationParams authorization = MakeWorkspaceTokenAuthorization(parameters);
    const boost::filesystem::path filePath = RequiredPath(parameters);
    if (path == HttpLinkFile)
    {
        entryPoint.CreateHttpFile(authorization, filePath,
                                  GetParameterValue(parameters, "url", true));
    }
    else if (path == SingleObjectFile)
    {
        // All arguments are collected before the call, so a missing or malformed one is reported
        // before anything is created. The order fixes which error comes first: data store, object,
        // then size and checksum.
        const std::string dataStoreName = GetParameterValue(parameters, "datastore", true);
        const std::string objectId = GetParameterValue(parameters, "object-id", true);
        const std::optional<SingleObjectFileMetadata> metadata =
            ParseSingleObjectFileMetadata(parameters);
        entryPoint.CreateSingleObjectFile(authorization, filePath, dataStoreName, objectId,
                                          metadata);
    }
    else if (path == HttpLinkFileUrl)
    {
        entryPoint.UpdateHttpFileUrl(authorization, filePath,
                                     GetParameterValue(parameters, "url", true));
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}
