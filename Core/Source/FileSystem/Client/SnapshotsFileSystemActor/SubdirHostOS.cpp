/*
 * Wraps another HostOS and moves the paths of change notifications beneath a fixed prefix before
 * the call goes on. Single paths pass through RewritePath and lists through RewriteAll; both end
 * in Rewrite, so the same file gets the same text either way. File ids, flags and the share list
 * go on as received, and OnMounted is the one call whose path is left alone.
 */
#include "FileSystem/Client/SnapshotsFileSystemActor/SubdirHostOS.h"

#include <utility>

SubdirHostOS::SubdirHostOS(std::shared_ptr<HostOS> inner, std::string subdirectory)
    : inner(std::move(inner))
    , subdirectory(std::move(subdirectory))
{}

std::string SubdirHostOS::Rewrite(const std::string& path) const
{
    std::string joined = subdirectory;
    // A slash is added when neither side supplies one: "snap" with "a/b" gives "snap/a/b", and
    // "/a/b" gives the same because it brings its own. An empty subdirectory adds none, since that
    // would turn a relative path into an absolute one.
    if (!path.empty() && path.front() != '/' && !subdirectory.empty() && subdirectory.back() != '/')
    {
        joined += '/';
    }
    joined += path;
    return joined;
}

boost::filesystem::path SubdirHostOS::RewritePath(const boost::filesystem::path& path) const
{
    // Joined as text, so a leading slash in the path does not discard the subdirectory.
    return Rewrite(path.string());
}

std::vector<std::string> SubdirHostOS::RewriteAll(const std::vector<std::string>& paths) const
{
    // Keeps the order and number of the entries; an empty list stays empty.
    std::vector<std::string> rewritten;
    rewritten.reserve(paths.size());
    for (const std::string& path : paths)
    {
        rewritten.push_back(Rewrite(path));
    }
    return rewritten;
}

void SubdirHostOS::OnMounted(const boost::filesystem::path& mountPoint)
{
    // A mount point is a place in the host's own file system, not a path of the snapshot.
    inner->OnMounted(mountPoint);
}

void SubdirHostOS::OnHostEventA()
{
    inner->OnHostEventA();
}

void SubdirHostOS::OnUnmounted()
{
    inner->OnUnmounted();
}

void SubdirHostOS::NotifyFileChanged(const boost::filesystem::path& path, const FileId& id)
{
    inner->NotifyFileChanged(RewritePath(path), id);
}

void SubdirHostOS::NotifyFileRemoved(const boost::filesystem::path& path, const FileId& id)
{
    inner->NotifyFileRemoved(RewritePath(path), id);
}

void SubdirHostOS::NotifyMetadataChanged(const boost::filesystem::path& path)
{
    inner->NotifyMetadataChanged(RewritePath(path));
}

void SubdirHostOS::NotifyAttributeChanged(const boost::filesystem::path& path, const FileId& id,
                                          const std::string& attributeName)
{
    inner->NotifyAttributeChanged(RewritePath(path), id, attributeName);
}

void SubdirHostOS::NotifyVisiblePathsChanged(const std::vector<std::string>& removed,
                                             const std::vector<std::string>& added)
{
    inner->NotifyVisiblePathsChanged(RewriteAll(removed), RewriteAll(added));
}

void SubdirHostOS::NotifySharesChanged(const ShareAccessList& shares, bool shareOnlyView)
{
    inner->NotifySharesChanged(shares, shareOnlyView);
}

void SubdirHostOS::NotifyCacheStateChanged(bool state)
{
    inner->NotifyCacheStateChanged(state);
}

void SubdirHostOS::NotifyEntryEvicted(const FileId& id)
{
    inner->NotifyEntryEvicted(id);
}

void SubdirHostOS::OnHostFlagB(bool flag)
{
    inner->OnHostFlagB(flag);
}

void SubdirHostOS::NotifyConnectionStateChanged(bool connected)
{
    inner->NotifyConnectionStateChanged(connected);
}

void SubdirHostOS::NotifyAllInvalidated()
{
    inner->NotifyAllInvalidated();
}
