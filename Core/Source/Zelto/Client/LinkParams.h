#pragma once

// The records of a link request and a mount request, from the daemon's REST route or the Python
// binding to the link procedure and the client of a filespace. Data only.

#include "Common/BasicTypes/SecureString.h"
#include "Service/ServiceBase/UserTokens.h"
#include "Session/Authentication/CryptoCredentials.h"
#include "Session/Authentication/PrincipalKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class MountType : uint8_t
{
    Fuse = 0, // parameter value "fuse"
    Smb = 1,  // parameter value "smb"
};

enum class FileSystemMode : uint8_t
{
    Live = 0,
    SingleSnapshot = 1, // parameter "snapshot" with the snapshot id
    AllSnapshots = 2,   // parameter "allSnapshots"
};

enum class CacheLocationStrategy : uint8_t
{
    None = 0,
    ResetCacheLocation = 1,    // "resetCacheLocation"
    RequireCacheDirExists = 2, // "requireCacheDirExists"
};

// What is linked: read-only, suspended, and the live filespace or which snapshots. Copied as one
// unit wherever it travels.
struct FileSystemModeParam
{
    bool readOnly = false;
    bool suspended = false;
    FileSystemMode mode = FileSystemMode::Live;
    // -1 while no snapshot is selected.
    int32_t snapshotId = -1;
};

// The parameters of a mount request, each filled from the request parameter of the same name.
struct MountParamsBase
{
    std::string mountPoint;
    std::optional<std::string> label;
    std::optional<std::string> rootPoint;
    MountType mountType = MountType::Fuse;
    bool fuseAllowOther = false;
    bool skipAddToFavorites = false;
};

// A link request. Its FileSystemModeParam part ("readonly", "suspended", "snapshot",
// "allSnapshots") is taken out by slicing.
struct LinkToFileSystemParams : MountParamsBase, FileSystemModeParam
{
    std::string fileSystemName;
    Auth::PrincipalKey principal;
    std::string rendezvousAddress;
    std::string rootPath;
    bool noMount = false;
    bool resetLocalFs = false;
    CacheLocationStrategy cacheLocationStrategy = CacheLocationStrategy::None;
    bool syncStaleMetadata = false;
    std::string proxy;
    UserTokens tokens;
    SecureString fsKey;
    Auth::CryptoCredentials crypto;
    std::vector<std::string> hubEndpoints;
};

// What the client needs to mount: the request's mount fields (paths normalised, the two flags
// from the process configuration) and what the daemon adds from its configuration.
struct MountParams : MountParamsBase
{
    // readOnly and suspended are always false here.
    FileSystemModeParam selection;
    std::string executablePath;
    std::string executableDir;
    std::string fileSystemName;
    std::string configPath;
    uint16_t instanceId = 0;
    bool runningAsService = false;
};
