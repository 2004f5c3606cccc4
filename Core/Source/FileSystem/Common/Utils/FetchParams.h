#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/SecureString.h"

#include <Poco/URI.h>

#include <optional>
#include <string>

// One request to the web service, relative to the fetcher's base URL. A plain value: every
// field is deep-copied with the record, and the token is wiped when released.
struct FetchParams
{
    FetchParams() = default;
    FetchParams(std::string method, std::string path, std::optional<SecureString> token = {},
                std::optional<std::string> body = {});

    // Fills `token` and `certificate` from the WebServiceHeaders actor `headers`: awaits
    // GetAuthorizationToken (the token is always present, possibly empty), then GetCertificate.
    // Inside an actor the calls suspend its fiber at the actor's current priority; elsewhere they
    // block the thread (CallActor). Throws what either call throws (ActorStoppedException when the
    // headers actor stops).
    FetchParams(const ActorRef& headers, std::string method, std::string path,
                std::optional<std::string> body = {});

    // "GET", "PUT", "POST", ..., sent unchanged.
    std::string method;
    // Relative to the base URL, without a leading slash ("service-accounts/me").
    std::string path;
    // When present the request carries "Authorization: Bearer <token>".
    std::optional<SecureString> token;
    // Sent unchanged (JSON text by convention).
    std::optional<std::string> body;
    // When present it replaces the base URL's query.
    std::optional<Poco::URI::QueryParameters> query;
    // Given to UnauthorizedException and ResourceNotFoundException for 401 and 404 replies in
    // place of the reply body.
    std::optional<std::string> errorMessage;
    // When present the request carries "X-Certificate" with its Base64 text.
    std::optional<std::string> certificate;
};
