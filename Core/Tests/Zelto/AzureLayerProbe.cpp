#include "Zelto/AzureLayerProbe.h"

#include "Common/LogCapture.h"
#include "ObjectStore/AzureStore/AzureLowLevelHelper.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"

#include <stdexcept>

namespace AzureLayerProbe {

int LayerLevel()
{
    return AzureLowLevelHelper::GetLibraryLogLevel();
}

std::size_t LinesOfOneRequest(const std::string& container)
{
    AzuritePeer& azurite = AzuritePeer::Shared();
    // The count the object stores start the layer with: the pool is set up once per process.
    AzureLowLevelHelper::InitApi(65);
    const AzureBlobClient client(AzureStorageAccount::ForAccount(AzuritePeer::accountName,
                                                                 AzuritePeer::accountKey,
                                                                 azurite.EndpointSuffix(), false),
                                 AzureRequestOptions());
    const LogCapture capture("AzureStorage");
    AwaitingRig rig;
    bool exists = true;
    rig.Run([&] {
        exists = AwaitingRig::Await(
            AzureLowLevelHelper::ContainerExistsAsync(client, container, rig.Self(), nullptr));
    });
    if (exists)
    {
        throw std::logic_error("the container " + container + " exists");
    }
    return capture.GetRecords().size();
}

} // namespace AzureLayerProbe
