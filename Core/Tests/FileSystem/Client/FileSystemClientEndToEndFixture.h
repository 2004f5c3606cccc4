#pragma once

// The end-to-end tests' fixture: the world of Support/FileSystem/FileSystemClientHubWorld.h (a
// filespace client against the stand-in hub and the web-service stand-in) on the road that is the
// test's parameter.

#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "Node/Node.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace FileSystemClientTesting {

inline std::string RoadName(const testing::TestParamInfo<HubRoad>& info)
{
    return info.param == HubRoad::Direct ? "Direct" : "Tls";
}

inline std::string ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileSystemClientEndToEndFixture : public testing::TestWithParam<HubRoad>,
                                        public FileSystemClientHubWorld
{
protected:
    FileSystemClientEndToEndFixture()
        : FileSystemClientHubWorld(GetParam())
    {}

    std::uint32_t NodeIndex()
    {
        return FileSystemClientTestAccess::NodeOf(*client)->GetIdentity().nodeIndex;
    }

    // The fixture's first filespace on a hub with nothing stored whose sessions need a login, as
    // a hub before its filespace was made.
    void StartEmptyLoginHub()
    {
        TestHubOptions options;
        options.filespaceId = keys.filespaceId;
        options.tokenKeyFile = tokenKey;
        StartHub(std::move(options));
    }
};

} // namespace FileSystemClientTesting
