#pragma once

#include "Rest/HttpHandler.h"

#include <string>

// The request header "Zeltorane-Request-Source", naming the kind of program that sent a request.
// It only labels statistics: no access decision rests on it, since any local program can send it.
class RequestSourceHttpHeader
{
public:
    static constexpr const char* name = "Zeltorane-Request-Source";

    // The value of the first field named exactly (case-sensitively) like the header, validated;
    // "DirectRest" when there is none. Throws as ValidateValue.
    static std::string GetValue(const HttpHeaders& headers);

    // Accepts "Cli" and "DesktopClient"; throws InternalErrorException "Unknown http request
    // source: " and the value for anything else.
    static void ValidateValue(const std::string& value);
};
