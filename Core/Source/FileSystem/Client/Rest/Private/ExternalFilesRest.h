#pragma once

// The route "external-files" of a linked filespace's local REST API: GET "single-object-file"
// names the data store and object behind a single-object file; PUT "single-object-file",
// "http-link-file" and "http-link-file-url" create the two kinds of external file and repoint an
// HTTP link file. Arguments are query parameters, the administrator's proof among them
// ("workspaceAccessToken"); every failure is thrown for the REST service to answer, and nothing
// is written before the operation has succeeded. Sub-paths are compared exactly.

#include "FileSystem/Client/Rest/Private/ExternalFilesEntryPoint.h"
#include "Rest/HttpHandler.h"

#include <optional>

class ExternalFilesRest : public HttpHandler
{
public:
    // The arguments of the entry point; `externalFiles` is not owned and may be null.
    ExternalFilesRest(ExternalFiles* externalFiles, ActorRef userSession, ActorRef telemetryClient);

    // No metadata when neither "size" nor "checksum" is present (an empty value counts as
    // present). Throws InvalidArgumentException "--size and --checksum must be provided together"
    // when only one is, the empty-parameter text when either is empty, and "Invalid size value: "
    // followed by the text unless "size" is decimal digits with at most one leading "+" that fit
    // 64 bits.
    static std::optional<SingleObjectFileMetadata>
    ParseSingleObjectFileMetadata(const HttpParameters& parameters);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    ExternalFilesEntryPoint entryPoint;
};
