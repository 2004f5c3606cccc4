#pragma once

#include "FileSystem/Client/HostOS.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

// The host of one snapshot's file-system actor in the all-snapshots view: that actor sees its
// snapshot's root as the root, while the operating system sees the snapshot beneath its
// directory under the virtual root. Every path a change notification carries is moved beneath
// `subdirectory` and the call goes on to the filespace's host; the other calls pass unchanged.
// Immutable after construction; thread-safe as far as the inner host is.
class SubdirHostOS final : public HostOS
{
public:
    // REQUIRES: inner is not null.
    SubdirHostOS(std::shared_ptr<HostOS> inner, std::string subdirectory);

    // `path` beneath the subdirectory: joined with one '/' unless either side already provides
    // it; an empty path gives the subdirectory itself.
    std::string Rewrite(const std::string& path) const;

    void OnMounted(const boost::filesystem::path& mountPoint) override;
    void OnHostEventA() override;
    void OnUnmounted() override;
    void NotifyFileChanged(const boost::filesystem::path& path, const FileId& id) override;
    void NotifyFileRemoved(const boost::filesystem::path& path, const FileId& id) override;
    void NotifyMetadataChanged(const boost::filesystem::path& path) override;
    // The attribute name is passed on: the host reports it as part of the change, and an empty
    // name would tell it nothing about which attribute changed.
    void NotifyAttributeChanged(const boost::filesystem::path& path, const FileId& id,
                                const std::string& attributeName) override;
    void NotifyVisiblePathsChanged(const std::vector<std::string>& removed,
                                   const std::vector<std::string>& added) override;
    void NotifySharesChanged(const ShareAccessList& shares, bool shareOnlyView) override;
    void NotifyCacheStateChanged(bool state) override;
    void NotifyEntryEvicted(const FileId& id) override;
    void OnHostFlagB(bool flag) override;
    void NotifyConnectionStateChanged(bool connected) override;
    void NotifyAllInvalidated() override;

private:
    boost::filesystem::path RewritePath(const boost::filesystem::path& path) const;
    std::vector<std::string> RewriteAll(const std::vector<std::string>& paths) const;

    std::shared_ptr<HostOS> inner;
    std::string subdirectory;
};
