/*
 * Posts a JSON object through two actors in turn: the headers actor supplies the token and
 * certificate, then the fetcher sends the request.
 */
#include "FileSystem/Common/Utils/WebServiceAccess.h"

#include "Actors/CallActor.h"
#include "FileSystem/Common/Utils/CallerPriority.h"
#include "FileSystem/Common/Utils/FetchParams.h"
#include "FileSystem/Common/Utils/WebServiceFetcherBase.h"

#include <Poco/JSON/Stringifier.h>

#include <sstream>
#include <utility>

WebServiceAccess::WebServiceAccess(ActorRef headers, ActorRef fetcher)
    : headers(std::move(headers))
    , fetcher(std::move(fetcher))
{}

void WebServiceAccess::PostJson(const std::string& path, const Poco::JSON::Object& object) const
{
    std::ostringstream body;
    Poco::JSON::Stringifier::stringify(object, body, 0);
    // This constructor already calls the headers actor, so if that fails nothing has been sent.
    const FetchParams params(headers, "POST", path, body.str());
    CallActor(CallerPriority(), fetcher, &WebServiceFetcherBase::FetchNoContent, params);
}
