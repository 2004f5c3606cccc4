#pragma once

// The version 6 "ram" seed, made once for a test process (its root user holds
// HubTest::SeedRootPassword), and a copy of it per test, which the test's own hub and web-service
// stand-in serve and may change.

#include "Common/FileSpace/FilespaceVersion.h"
#include "Support/Hub/SeedFilespace.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/WebService/StandInWebService.h"

#include <filesystem>

inline const std::filesystem::path& VersionSixSeed()
{
    static const ScratchFolder scratch;
    static const std::filesystem::path folder = [] {
        const std::filesystem::path fixture = scratch.Path() / "fixture.json";
        {
            const StandInWebService fixtureMaker;
            std::filesystem::copy_file(fixtureMaker.FixtureFile(), fixture);
        }
        HubTest::SeedFilespaceParams params;
        params.folder = scratch.Path() / "seed";
        params.fixtureFile = fixture;
        params.version = FilespaceVersion::V6;
        return HubTest::SeedFilespace(params).folder;
    }();
    return folder;
}

struct VersionSixSeedCopy
{
    VersionSixSeedCopy()
    {
        std::filesystem::copy(VersionSixSeed(), folder.Path() / "seed",
                              std::filesystem::copy_options::recursive);
    }

    std::filesystem::path Path() const { return folder.Path() / "seed"; }

    ScratchFolder folder;
};
