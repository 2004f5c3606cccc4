/*
 * Builds request records, with the token either given by the caller or fetched, together with the
 * certificate, from a headers actor.
 */
#include "FileSystem/Common/Utils/FetchParams.h"

#include "Actors/CallActor.h"
#include "FileSystem/Common/Utils/CallerPriority.h"
#include "FileSystem/Common/Utils/WebServiceHeaders.h"

#include <utility>

FetchParams::FetchParams(std::string method, std::string path, std::optional<SecureString> token,
                         std::optional<std::string> body)
    : method(std::move(method))
    , path(std::move(path))
    , token(std::move(token))
    , body(std::move(body))
{}

FetchParams::FetchParams(const ActorRef& headers, std::string method, std::string path,
                         std::optional<std::string> body)
    : method(std::move(method))
    , path(std::move(path))
    , body(std::move(body))
{
    // Read once before the first call, which may suspend the fiber, so that both calls travel at
    // the same priority.
    const MessagePriority priority = CallerPriority();
    token = CallActor(priority, headers, &WebServiceHeaders::GetAuthorizationToken);
    certificate = CallActor(priority, headers, &WebServiceHeaders::GetCertificate);
}
