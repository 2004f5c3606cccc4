#pragma once

// The parameters the daemon hands a client of a filespace reached over the direct road, for
// tests and benches that run a FileSystemClient beside the stand-in hub.

#include "Actors/ActorSystem.h"
#include "FileSystem/Client/FileSystemClient.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <boost/uuid/string_generator.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace FileSystemClientTesting {

// A client of the filespace over the direct road, in `folder`, whose status messages go to
// `statusMessages` under `mutex`.
inline FileSystemClientParams
HubClientParams(ActorSystem& system, const std::filesystem::path& folder,
                const std::string& filespaceId, Poco::Util::LayeredConfiguration* configuration,
                std::mutex& mutex, std::vector<std::string>& statusMessages)
{
    FileSystemClientParams params;
    params.actorSystem = &system;
    params.clientDirs.SetBase(Poco::Path::forDirectory(folder.string()));
    params.filespaceId = boost::uuids::string_generator()(filespaceId);
    params.processConfig = configuration;
    params.remoteAddressing = 0;
    params.statusCallback = [&mutex, &statusMessages](FileSystemClientBase::Stage,
                                                      const std::string& text) {
        const std::lock_guard lock(mutex);
        statusMessages.push_back(text);
    };
    params.startupGuardFactory = [](const PathPair& dirs, const TelemetryProperties&) {
        return CreateFilespaceStartupGuard(dirs.GetPath(), {});
    };
    return params;
}

} // namespace FileSystemClientTesting
