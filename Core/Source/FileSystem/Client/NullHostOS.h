#pragma once

#include "FileSystem/Client/HostOS.h"

// The host of a filespace that has no host actor (before its start, after its stop, or in a build
// without one): every call is accepted and ignored. Stateless.
class NullHostOS final : public HostOS
{
public:
    void OnMounted(const boost::filesystem::path&) override {}
    void OnHostEventA() override {}
    void OnUnmounted() override {}
    void NotifyFileChanged(const boost::filesystem::path&, const FileId&) override {}
    void NotifyFileRemoved(const boost::filesystem::path&, const FileId&) override {}
    void NotifyMetadataChanged(const boost::filesystem::path&) override {}
    void NotifyAttributeChanged(const boost::filesystem::path&, const FileId&,
                                const std::string&) override
    {}
    void NotifyVisiblePathsChanged(const std::vector<std::string>&,
                                   const std::vector<std::string>&) override
    {}
    void NotifySharesChanged(const ShareAccessList&, bool) override {}
    void NotifyCacheStateChanged(bool) override {}
    void NotifyEntryEvicted(const FileId&) override {}
    void OnHostFlagB(bool) override {}
    void NotifyConnectionStateChanged(bool) override {}
    void NotifyAllInvalidated() override {}
};
