#pragma once

// The public, versioned route of a linked filespace, "v1/" followed by the filespace's name: it
// serves the one resource "files" (FilesHandler) on GET; any other resource, the route itself
// included, answers 404, and the other verbs 405.

#include "FileSystem/Client/Rest/Public/FilesHandler.h"
#include "Rest/HttpHandler.h"

class V1FilespaceRest : public HttpHandler
{
public:
    explicit V1FilespaceRest(ActorRef fileSystem);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    FilesHandler filesHandler;
};
