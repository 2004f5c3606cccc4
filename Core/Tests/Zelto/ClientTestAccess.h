#pragma once

#include "Zelto/Client/Client.h"

#include <memory>
#include <string>
#include <vector>

// Runs the client's start steps one by one, so that a test can stop before the filespace client.
class ClientTestAccess
{
public:
    static void DiscoverAndMakeFolder(Client& client, const std::vector<std::string>& hubEndpoints,
                                      const std::string& filespaceIdText,
                                      const FileSystemModeParam& mode)
    {
        client.SetUpServerInfoDiscoverer(hubEndpoints, filespaceIdText);
        client.DiscoverServer();
        client.SetUpClientDir(mode);
    }

    static std::unique_ptr<FileSystemClientBase> CreateFileSystemClient(Client& client)
    {
        return client.CreateFileSystemClient();
    }
};
