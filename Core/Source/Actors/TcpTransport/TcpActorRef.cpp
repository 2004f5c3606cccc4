#include "Actors/TcpTransport/TcpActorRef.h"

#include "Actors/QueryMessage.h"
#include "Actors/TcpTransport/RecycleHostAddressMessage.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"

#include <utility>

std::string TcpActorAddressText(const std::string& scheme, const std::string& authority,
                                const std::string& path)
{
    std::string text = scheme + "://" + authority;
    if (path.empty() || path.front() != '/')
    {
        text += '/';
    }
    return text + path;
}

namespace TcpActorRefLocal {
std::string NameOf(const Poco::URI& address)
{
    return TcpActorAddressText(address.getScheme(), address.getAuthority(), address.getPath());
}
} // namespace TcpActorRefLocal

TcpActorRef::TcpActorRef(Poco::URI address, std::shared_ptr<TcpHost> host,
                         std::weak_ptr<TcpActorTransport> transport)
    : TcpActorRef(address, TcpActorRefLocal::NameOf(address), std::move(host), std::move(transport),
                  false)
{}

TcpActorRef::TcpActorRef(Poco::URI address, std::string name, std::shared_ptr<TcpHost> host,
                         std::weak_ptr<TcpActorTransport> transport, bool bound)
    : address(std::move(address))
    , name(std::move(name))
    , host(host)
    , transport(std::move(transport))
    , bound(bound)
{}

std::shared_ptr<TcpActorRef> TcpActorRef::MakeBound(const std::string& scheme,
                                                    const std::shared_ptr<TcpHost>& host,
                                                    const std::string& senderPath,
                                                    std::weak_ptr<TcpActorTransport> transport)
{
    // The name is put together from the texts as they came, not from a parsed URI: parsing would
    // rewrite them (letter case, percent escapes), and a proxy compares this name with the one of
    // the reference its requests went to.
    std::string name = TcpActorAddressText(scheme, host->GetName(), senderPath);
    Poco::URI address;
    address.setScheme(scheme);
    address.setPath(senderPath.empty() || senderPath.front() != '/' ? "/" + senderPath
                                                                    : senderPath);
    return std::shared_ptr<TcpActorRef>(
        new TcpActorRef(std::move(address), std::move(name), host, std::move(transport), true));
}

std::string TcpActorRef::GetName() const
{
    std::lock_guard guard(mutex);
    return name;
}

std::shared_ptr<TcpHost> TcpActorRef::GetHost() const
{
    std::lock_guard guard(mutex);
    return host.lock();
}

std::shared_ptr<TcpHost> TcpActorRef::CurrentHost(std::shared_ptr<TcpActorTransport>& owner,
                                                  std::string& targetPath)
{
    owner = transport.lock();
    std::shared_ptr<TcpHost> current;
    Poco::URI currentAddress;
    {
        std::lock_guard guard(mutex);
        targetPath = address.getPath();
        current = host.lock();
        if (current || bound || !owner)
        {
            return current;
        }
        currentAddress = address;
    }
    // The host went with a stop of the transport or a deregistration: the authority's host of
    // the started transport takes its place (none while it is stopped).
    current = ExecuteSafe([&] { return owner->GetHost(currentAddress); });
    if (current)
    {
        std::lock_guard guard(mutex);
        if (address.toString() == currentAddress.toString())
        {
            host = current;
        }
    }
    return current;
}

void TcpActorRef::Tell(std::unique_ptr<Message> message, ActorHostBase*)
{
    if (!message)
    {
        return;
    }
    std::shared_ptr<TcpActorTransport> owner;
    std::string targetPath;
    const std::shared_ptr<TcpHost> current = CurrentHost(owner, targetPath);
    if (!current || !owner || !current->HasPaths())
    {
        return;
    }
    if (message->GetTypeName() == RecycleHostAddressMessage::TypeName)
    {
        const auto& recycle = static_cast<const RecycleHostAddressMessage&>(*message);
        HandleRecycleHostAddress(recycle.address, current, *owner);
        return;
    }
    ExecuteSafe([&] {
        std::string senderAddress;
        if (const auto* sender = dynamic_cast<const Sender*>(message.get()))
        {
            if (const ActorRef senderRef = sender->GetSender())
            {
                senderAddress = senderRef->GetName();
            }
        }
        owner->Send(*message, *current, senderAddress, targetPath);
    });
}

void TcpActorRef::HandleRecycleHostAddress(const std::string& addressText,
                                           const std::shared_ptr<TcpHost>& current,
                                           TcpActorTransport& owner)
{
    Poco::URI newAddress;
    try
    {
        newAddress = Poco::URI(addressText);
    }
    catch (const std::exception& error)
    {
        // The reference keeps the address that works rather than take one nobody can reach.
        owner.Log(LogLevel::Error, "Ignoring the new address ", addressText, " of ", GetName(),
                  ": ", error.what());
        return;
    }
    ExecuteSafe([&] {
        // RebindHost: the old host is deregistered and stopped, so the next message resolves the
        // new authority and connects anew.
        owner.DeregisterHost(current->GetInfo().hostname);
        current->ClearPaths();
        current->Stop();
        std::shared_ptr<TcpHost> fresh = owner.GetHost(newAddress);
        std::lock_guard guard(mutex);
        address = newAddress;
        name = TcpActorRefLocal::NameOf(address);
        host = fresh;
        moved.store(true, std::memory_order_release);
    });
}
