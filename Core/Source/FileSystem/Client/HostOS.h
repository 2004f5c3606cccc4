#pragma once

#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/ShareAccess.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

// What the filespace tells the host operating system's file-system integration: the mount's
// life, entries changed or removed, attributes changed, the visible paths changed. Paths are
// relative to the mount's root (empty for the root). No operation returns a result or blocks;
// implementations may be called from any thread.
class HostOS
{
public:
    virtual ~HostOS() = default;

    // The filespace was mounted at the path.
    virtual void OnMounted(const boost::filesystem::path& mountPoint) = 0;
    // The client asked to tell the host about the filespace (no caller gives it more meaning).
    virtual void OnHostEventA() = 0;
    // The filespace is about to be unmounted.
    virtual void OnUnmounted() = 0;

    // An entry was created or changed at the path, or a moved entry arrived there.
    virtual void NotifyFileChanged(const boost::filesystem::path& path, const FileId& id) = 0;
    // The entry left the path (removed, or moved away).
    virtual void NotifyFileRemoved(const boost::filesystem::path& path, const FileId& id) = 0;
    // Something about the entry at the path changed that only a refresh of the path shows.
    virtual void NotifyMetadataChanged(const boost::filesystem::path& path) = 0;
    // One extended attribute of the entry changed.
    virtual void NotifyAttributeChanged(const boost::filesystem::path& path, const FileId& id,
                                        const std::string& attributeName) = 0;
    // The paths the user sees changed: `removed` went away, `added` appeared. Two empty lists ask
    // only for the root to be refreshed.
    virtual void NotifyVisiblePathsChanged(const std::vector<std::string>& removed,
                                           const std::vector<std::string>& added) = 0;
    // The top shares of the user, and whether the user sees only shares.
    virtual void NotifySharesChanged(const ShareAccessList& shares, bool shareOnlyView) = 0;
    virtual void NotifyCacheStateChanged(bool state) = 0;
    // The entry left the local metadata cache.
    virtual void NotifyEntryEvicted(const FileId& id) = 0;
    // The hub session's heartbeat: whether the client is connected to the hub.
    virtual void OnHostFlagB(bool flag) = 0;
    virtual void NotifyConnectionStateChanged(bool connected) = 0;
    // Every cached entry's metadata went stale.
    virtual void NotifyAllInvalidated() = 0;
};
