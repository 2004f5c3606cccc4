#pragma once

// The daemon's report of where the link of a filespace stands, and the status snapshot built on
// it for the Python binding and the REST routes. Plain values: the daemon guards its own copy.

#include "Common/Utils/ExecutableVersion.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "Zelto/Client/LinkParams.h"

#include <cstdint>
#include <string>

enum class LinkState : uint8_t
{
    Linking = 0,
    Linked = 1,
    Unlinking = 2,
    Unlinked = 3,
};

// Which kind of failure ended the last link, unlink or stop; set only from the failure's type.
enum class LinkErrorCode : uint16_t
{
    None = 0,
    Failure = 1,
    DataCorrupted = 2,
    StaleMetadata = 3,
    CacheLocationUnreachable = 4,
    InvalidFilespaceKey = 5,
    CacheDirMissing = 6,
    UnresolvableConflict = 7,
    Timeout = 8,
    NoFilespacePermissions = 9,
};

struct LinkStatus
{
    LinkState state = LinkState::Unlinked;
    LinkErrorCode code = LinkErrorCode::None;
    std::string message;
};

// "Linking", "Linked", "Unlinking", "Unlinked", or "<unknown>" for any other value.
std::string LinkStateName(LinkState state);

// The code in decimal, ":" and the message ("8:Timed out"); empty when the message is.
std::string LinkStatusDetails(const LinkStatus& status);

// The daemon's status snapshot. While the state is not Linked only the link status is filled;
// numbers are zero, texts empty and the snapshot id -1.
struct DaemonStatus
{
    LinkStatus link;
    FileSystemState objectStoreState = FileSystemState::Connected;
    // Indexes into "low", "medium", "high", "critical".
    uint8_t getLatency = 0;
    uint8_t putLatency = 0;
    FileSystemState serviceState = FileSystemState::Connected;
    FilespaceClientInfo fileSystem;
    FileSystemModeParam mode;
    std::string rootPath;
    std::string clientPath;
    std::string mountPoint;
    std::string mountPointAlias;
    std::string rootPoint;
    std::string user;
    std::string identityProvider;
    bool isAdmin = false;
    // "service" or "application"; empty while not linked.
    std::string daemonMode;
    int32_t syncStatus = 0;
    bool passwordChangeRequired = false;
    ExecutableVersion::SemVer knownVersion;
};
