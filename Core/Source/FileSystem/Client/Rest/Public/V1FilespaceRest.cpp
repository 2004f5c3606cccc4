#include "FileSystem/Client/Rest/Public/V1FilespaceRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <utility>

V1FilespaceRest::V1FilespaceRest(ActorRef fileSystem)
    : filesHandler(std::move(fileSystem))
{}

void V1FilespaceRest::HttpGet(const std::string& path, const HttpHeaders&,
                              const HttpParameters& parameters, std::istream* body,
                              std::ostream* reply)
{
    if (path != FilesResourceName)
    {
        THROW_EXCEPTION(HttpErrorException(404, ""));
    }
    filesHandler.HttpGet(path, parameters, body, reply);
}
