#include "Zelto/Common/DiscoveryEndpoint.h"

#include "Support/Hub/HubTestCertificates.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DiscoveryEndpointTestLocal {
namespace {

TEST(DiscoveryEndpointTest, IsTheDiscoveryHostOfTheHubDomainAtPort443)
{
    EXPECT_EQ(GetDefaultDiscoveryEndpoint(),
              "discovery." + HubTestCertificates::DomainSuffix() + ":443");
}

} // namespace
} // namespace DiscoveryEndpointTestLocal
