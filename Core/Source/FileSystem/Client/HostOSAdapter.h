#pragma once

#include "Actors/ActorRef.h"
#include "FileSystem/Client/HostOS.h"

// The HostOS of a running filespace: forwards every call, with copies of its arguments, to the
// host actor ("OSXHost") as a method call at priority 0 and returns at once. Calls from one
// thread reach the actor in the order they were made; what the actor does with them, and any
// error it raises, is never seen by the caller. Once the actor has stopped, calls are lost.
// Thread-safe: holds only an immutable reference.
class HostOSAdapter final : public HostOS
{
public:
    // Throws InvalidArgumentException when `host` is empty.
    explicit HostOSAdapter(ActorRef host);

    void OnMounted(const boost::filesystem::path& mountPoint) override;
    void OnHostEventA() override;
    void OnUnmounted() override;
    void NotifyFileChanged(const boost::filesystem::path& path, const FileId& id) override;
    void NotifyFileRemoved(const boost::filesystem::path& path, const FileId& id) override;
    void NotifyMetadataChanged(const boost::filesystem::path& path) override;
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
    template <typename Method, typename... Args>
    void Post(Method method, const Args&... args) const;

    const ActorRef host;
};
