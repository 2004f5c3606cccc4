#pragma once

// The bundle prefix of a node directory: node ids grouped in bundles of bundleSize, so that no
// directory of a large filespace holds every node. With size 20000 node 1 and node 20000 lie in
// bundles_20k/1-20000, node 20001 in bundles_20k/20001-40000.

#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"

#include <cstdint>
#include <string>

class Settings;

class AuditLogBundlePrefixBuilder
{
public:
    // Throws InvalidConfigException "Invalid bundleSize value: <size>" for 0 or a size that is
    // not a multiple of 1000.
    explicit AuditLogBundlePrefixBuilder(std::uint32_t bundleSize);

    // "bundles_<size/1000>k/<first>-<last>", computed on unsigned 32-bit values with wrap-around
    // (node 0 is not refused).
    boost::filesystem::path operator()(AuditLogPathParams::NodeId nodeId) const;

private:
    std::uint32_t bundleSize;
    std::string bundleDir;
};

// The prefix builder the client configuration asks for: none for "auditor.logPrefixMode" 0 (the
// default), the bundle prefix of "auditor.bundleSize" (default 20000) for 1. Throws
// InvalidConfigException "Unsupported AuditLogPrefixMode: <mode>" for any other mode, and the
// value library's conversion errors for values of the wrong kind.
std::optional<AuditLogPathParams::PrefixBuilder>
MakePrefixBuilderFromSettings(const Settings& settings);
