#pragma once

#include <string>

namespace Auth {

// The web-service address of a filespace client's web-service client.
class WebServiceClientSettings
{
public:
    virtual ~WebServiceClientSettings() = default;

    // The address as stored (normalised), empty when none was set.
    virtual std::string GetWebServiceUrl() const = 0;

    virtual void SetWebServiceUrl(const std::string& url) = 0;
};

} // namespace Auth
