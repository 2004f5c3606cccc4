#pragma once

#include "Actors/ActorRef.h"

#include <Poco/JSON/Object.h>

#include <string>

// The two actors through which a component posts JSON to the web service: one serving
// WebServiceHeaders (the token and certificate of each request) and one serving
// WebServiceFetcherBase (the fetcher). A plain pair of references, copied into its users.
class WebServiceAccess
{
public:
    WebServiceAccess(ActorRef headers, ActorRef fetcher);

    // POSTs the object, written as compact JSON, to `path` (relative to the fetcher's base URL)
    // with the token and certificate of the headers actor, and returns when the request has
    // succeeded. Inside an actor it awaits at the actor's current priority; elsewhere it blocks.
    // Throws WebServiceNotAvailableException when the fetcher has no URL, ActorStoppedException
    // when either actor stops, and the fetcher's exceptions for a failed request.
    void PostJson(const std::string& path, const Poco::JSON::Object& object) const;

    const ActorRef& GetHeaders() const { return headers; }
    const ActorRef& GetFetcher() const { return fetcher; }

private:
    ActorRef headers;
    ActorRef fetcher;
};
