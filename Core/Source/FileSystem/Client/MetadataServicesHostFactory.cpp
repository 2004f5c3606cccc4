/*
 * Picks the host class that fits the current key-stack version and hands it out only once its
 * services exist.
 */
#include "Common/FileSpace/KeyStackVersion.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "FileSystem/Client/V3/MetadataServicesHostV3.h"

#include <memory>

std::unique_ptr<MetadataServicesHost>
CreateMetadataServicesHost(const MetadataServicesParams& params)
{
    std::unique_ptr<MetadataServicesHost> host;
    if (CurrentKeyStackVersion() == KeyStackVersion::V1)
    {
        host = std::make_unique<V3::MetadataServicesHost>(params);
    }
    else
    {
        host = std::make_unique<MetadataServicesHost>(params);
    }
    // Called here and not in the base constructor, where a virtual call would not reach the
    // override of a derived host.
    host->CreateServices();
    return host;
}
