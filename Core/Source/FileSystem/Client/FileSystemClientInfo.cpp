#include "Actors/ActorLiveness.h"
#include "Actors/ExternalQuery.h"
#include "BlockStore/Compressor/BlockCompressorControl.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/UserSession/WebServiceClientSettings.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "Node/Node.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"

#include <boost/uuid/uuid_io.hpp>

#include <string>

// The descriptions of the filespace and of the node. Each part comes from the actor that owns it
// and is left empty when that actor is not there (before the start, after the stop).

namespace FileSystemClientInfoLocal {

// One line for a status page; the email is the name the user logged in with.
std::string DescribeLogin(const Auth::LoginEnvironmentData& login)
{
    std::string text = "principal " + boost::uuids::to_string(login.principalId);
    if (!login.email.empty())
    {
        text += " (" + login.email + ")";
    }
    if (!login.workspaceId.empty())
    {
        text += ", workspace " + login.workspaceId;
    }
    if (!login.filespaceId.empty())
    {
        text += ", filespace " + login.filespaceId;
    }
    text += login.isAdmin ? ", administrator" : ", member";
    return text;
}

} // namespace FileSystemClientInfoLocal

FilespaceClientInfo FileSystemClient::GetFilespaceInfo()
{
    FilespaceClientInfo info;
    info.filespaceName = params.filespaceName;
    info.filespaceId = boost::uuids::to_string(params.filespaceId);
    info.fileSizeLimit = fileSizeLimit;
    if (initManager)
    {
        info.initInfo = initManager->GetInfo();
        const ActorRef& scheduler = layers.Get(BlockStoreLayer::ObjectScheduler);
        if (IsStartingOrRunning(scheduler))
        {
            // The scheduler knows where the store is reached now, also after a change of the
            // parameters that the settings have not caught up with.
            for (const auto& [name, value] :
                 ExternalQuery<>::AwaitCall(0, scheduler, &ObjectStoreConfig::GetConnectionParams))
            {
                if (name == "endpoint")
                {
                    info.initInfo.endpoint = value;
                    break;
                }
            }
        }
    }
    const ActorRef& compressor = layers.Get(BlockStoreLayer::Compressor);
    if (IsStartingOrRunning(compressor))
    {
        const BlockStore::CompressionInfo compression = ExternalQuery<>::AwaitCall(
            0, compressor, &BlockStore::BlockCompressorControl::GetCompressionInfo);
        info.compressionEnabled = compression.enabled;
        info.compressionScheme = compression.scheme;
    }
    if (IsStartingOrRunning(webServiceClient))
    {
        info.webService = ExternalQuery<>::AwaitCall(
            0, webServiceClient, &Auth::WebServiceClientSettings::GetWebServiceUrl);
    }
    if (IsStartingOrRunning(idService))
    {
        const Auth::LoginEnvironmentData login =
            ExternalQuery<>::AwaitCall(0, idService, &Auth::IdService::GetLoginEnvironment);
        info.loginEnvironment = FileSystemClientInfoLocal::DescribeLogin(login);
        info.workspaceId = login.workspaceId;
    }
    return info;
}

NodeInfo FileSystemClient::GetNodeIdentity()
{
    return CurrentNodeInfo();
}
