/*
 * Turns each HostOS notification into a message for the host actor. The overrides all go through
 * Post, which pairs a HostOS member pointer with the arguments, so a new notification needs only
 * its own forwarder here. The actor reference is checked once, on construction, and Post relies on
 * that.
 */
#include "FileSystem/Client/HostOSAdapter.h"

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <utility>

HostOSAdapter::HostOSAdapter(ActorRef host)
    : host(std::move(host))
{
    // Tests the member, since the parameter of the same name has already been moved from and would
    // look empty or be unspecified.
    if (!this->host)
    {
        THROW_EXCEPTION(InvalidArgumentException("No host actor given."));
    }
}

// Method is a pointer to a HostOS virtual, so the host's own override runs. The body can live in
// this source file because the template is private and its callers are all below.
template <typename Method, typename... Args>
void HostOSAdapter::Post(Method method, const Args&... args) const
{
    // The future is dropped on purpose: producers never wait for the host, and what fails there
    // stays there.
    ExternalQuery<>::SendCall(0, host, method, args...);
}

void HostOSAdapter::OnMounted(const boost::filesystem::path& mountPoint)
{
    Post(&HostOS::OnMounted, mountPoint);
}

void HostOSAdapter::OnHostEventA()
{
    Post(&HostOS::OnHostEventA);
}

// Returns once the message is sent, so a caller cannot conclude from it that the host has finished
// with the mount.
void HostOSAdapter::OnUnmounted()
{
    Post(&HostOS::OnUnmounted);
}

void HostOSAdapter::NotifyFileChanged(const boost::filesystem::path& path, const FileId& id)
{
    Post(&HostOS::NotifyFileChanged, path, id);
}

void HostOSAdapter::NotifyFileRemoved(const boost::filesystem::path& path, const FileId& id)
{
    Post(&HostOS::NotifyFileRemoved, path, id);
}

void HostOSAdapter::NotifyMetadataChanged(const boost::filesystem::path& path)
{
    Post(&HostOS::NotifyMetadataChanged, path);
}

void HostOSAdapter::NotifyAttributeChanged(const boost::filesystem::path& path, const FileId& id,
                                           const std::string& attributeName)
{
    Post(&HostOS::NotifyAttributeChanged, path, id, attributeName);
}

// Both lists travel in one message, so no other notification can come between the removals and the
// additions.
void HostOSAdapter::NotifyVisiblePathsChanged(const std::vector<std::string>& removed,
                                              const std::vector<std::string>& added)
{
    Post(&HostOS::NotifyVisiblePathsChanged, removed, added);
}

void HostOSAdapter::NotifySharesChanged(const ShareAccessList& shares, bool shareOnlyView)
{
    Post(&HostOS::NotifySharesChanged, shares, shareOnlyView);
}

void HostOSAdapter::NotifyCacheStateChanged(bool state)
{
    Post(&HostOS::NotifyCacheStateChanged, state);
}

void HostOSAdapter::NotifyEntryEvicted(const FileId& id)
{
    Post(&HostOS::NotifyEntryEvicted, id);
}

void HostOSAdapter::OnHostFlagB(bool flag)
{
    Post(&HostOS::OnHostFlagB, flag);
}

void HostOSAdapter::NotifyConnectionStateChanged(bool connected)
{
    Post(&HostOS::NotifyConnectionStateChanged, connected);
}

void HostOSAdapter::NotifyAllInvalidated()
{
    Post(&HostOS::NotifyAllInvalidated);
}
