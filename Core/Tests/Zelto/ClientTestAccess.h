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

    // Takes `started` as the client's filespace client, started in `mode`, and publishes the
    // routes over it as the end of the client's own start does.
    static void PublishOver(Client& client, std::unique_ptr<FileSystemClientBase> started,
                            FileSystemMode mode)
    {
        client.fileSystemClient = std::move(started);
        client.startedMode = mode;
        client.RegisterRestHandlers();
    }
};
