#pragma once

#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "FileSystem/Client/FileSystemObservable.h"
#include "FileSystem/Client/HostOS.h"

// The host actor of a filespace, looked up under the name "OSXHost" (Name). It calls no
// operating-system interface: each change call becomes change records handed, on this actor's
// thread and in registration order, to every handler registered through FileSystemObservable;
// whoever presents the filespace to the operating system registers one. Calls that carry no
// change for the observers are accepted and ignored.
//
// A handler's exception ends the delivery of that record (later handlers do not get it) and
// becomes the call's result, which the HostOSAdapter's callers never wait for.
class OSXHost final : public CallableActor<HostOS, FileSystemObservable>
{
public:
    static constexpr const char* Name = "OSXHost";

    void OnMounted(const boost::filesystem::path&) override {}
    void OnHostEventA() override {}
    void OnUnmounted() override {}

    // One record of kind Changed (args type 1) with the path and the id.
    void NotifyFileChanged(const boost::filesystem::path& path, const FileId& id) override;
    // One record of kind Removed (args type 1).
    void NotifyFileRemoved(const boost::filesystem::path& path, const FileId& id) override;
    // Two records with the nil id: MetadataChanged, then MetadataRefreshed.
    void NotifyMetadataChanged(const boost::filesystem::path& path) override;
    // One attribute record (args type 3).
    void NotifyAttributeChanged(const boost::filesystem::path& path, const FileId& id,
                                const std::string& attributeName) override;
    // From filespace version 6 on: a removal of each removed path, then a change of each added
    // path, all with the nil id. In every version then a metadata change of the root, so a call
    // with two empty lists refreshes the root.
    void NotifyVisiblePathsChanged(const std::vector<std::string>& removed,
                                   const std::vector<std::string>& added) override;

    void NotifySharesChanged(const ShareAccessList&, bool) override {}
    void NotifyCacheStateChanged(bool) override {}
    void NotifyEntryEvicted(const FileId&) override {}
    void OnHostFlagB(bool) override {}
    void NotifyConnectionStateChanged(bool) override {}
    void NotifyAllInvalidated() override {}

    void RegisterObserver(const std::shared_ptr<FileSystemChangeHandler>& handler) override;
    void DeregisterObserver(const std::shared_ptr<FileSystemChangeHandler>& handler) override;

private:
    void Dispatch(const FileSystemChangedArgs& args);
    void DispatchFileChange(std::uint8_t kind, const boost::filesystem::path& path,
                            const FileId& id);

    EventHandlers<const FileSystemChangedArgs&> observers;
};
