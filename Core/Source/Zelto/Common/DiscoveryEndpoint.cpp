#include "Zelto/Common/DiscoveryEndpoint.h"

#include "Deployment/DiscoveryHost.h"

#include <boost/format.hpp>

std::string GetDefaultDiscoveryEndpoint()
{
    return (boost::format("%s:%d") % DefaultDiscoveryHost % 443).str();
}
