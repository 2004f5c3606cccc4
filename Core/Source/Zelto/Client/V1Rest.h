#pragma once

#include "Rest/HttpHandler.h"

class Daemon;

// The route "v1": tells local tools which filespace the daemon serves, as
// {"filespaces": [name]} while linked and {"filespaces": []} otherwise. The daemon removes the
// route before it stops, so the pointer stays valid for every request.
class V1Rest : public HttpHandler
{
public:
    explicit V1Rest(Daemon* daemon)
        : daemon(daemon)
    {}

protected:
    // Any sub-path answers 404 with an empty body.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    Daemon* daemon;
};
