#pragma once

// Test support for code that runs over the principal cache: the in-process principal manager
// behind a wrapper that delays, fails and counts its calls, and a host actor on whose fiber the
// code under test runs. Actors run only when the test runs them (TestActorSystem, virtual clock).
//
//     PrincipalServiceWorld world;
//     ClientPrincipalCache cache(world.remote, records);
//     world.Run([&] { cache.CheckLoaded(); });

#include "Actors/CallableActor.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxyMock.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/RemotePrincipalManager.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace AuthV6Test {

using namespace Auth::V6;

// The cache's remote side: forwards every call to the in-process principal manager after
// `delayMs` of virtual time, counting the calls by operation. `failure` fails the next call
// instead of forwarding it; `loginItems`, when set, answers ListLoginItems in its place.
class DelayedPrincipalManager : public CallableActor<RemotePrincipalManager>
{
public:
    explicit DelayedPrincipalManager(ActorRef inner)
        : inner(std::move(inner))
    {}

    void CreatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                         NodeId node) override
    {
        Forward("CreatePrincipal", &RemotePrincipalManager::CreatePrincipal, principal, scram,
                node);
    }
    void UpdatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                         NodeId node) override
    {
        Forward("UpdatePrincipal", &RemotePrincipalManager::UpdatePrincipal, principal, scram,
                node);
    }
    void DeletePrincipal(const ConstTuple& key, NodeId node) override
    {
        Forward("DeletePrincipal", &RemotePrincipalManager::DeletePrincipal, key, node);
    }
    void AddMembership(const ConstKeyValue& membership, NodeId node) override
    {
        Forward("AddMembership", &RemotePrincipalManager::AddMembership, membership, node);
    }
    void RemoveMembership(const ConstTuple& key, NodeId node) override
    {
        Forward("RemoveMembership", &RemotePrincipalManager::RemoveMembership, key, node);
    }
    ListResponse ListPrincipals(const ListPrincipalsParams& params) override
    {
        return Forward("ListPrincipals", &RemotePrincipalManager::ListPrincipals, params);
    }
    ListResponse ListMemberships(const ListMembershipsParams& params) override
    {
        return Forward("ListMemberships", &RemotePrincipalManager::ListMemberships, params);
    }
    ListLoginItemsResponse ListLoginItems(const ListLoginItemsParams& params) override
    {
        if (loginItems)
        {
            Enter("ListLoginItems");
            return *loginItems;
        }
        return Forward("ListLoginItems", &RemotePrincipalManager::ListLoginItems, params);
    }

    std::map<std::string, int> calls;
    std::int64_t delayMs = 0;
    std::exception_ptr failure;
    std::optional<ListLoginItemsResponse> loginItems;

private:
    // Counts the call, waits the delay, then throws the failure when one is set.
    void Enter(const std::string& name)
    {
        ++calls[name];
        if (delayMs > 0)
        {
            Sleep(delayMs);
        }
        if (failure)
        {
            std::rethrow_exception(std::exchange(failure, nullptr));
        }
    }

    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Forward(const std::string& name, Method method,
                                                  const Args&... args)
    {
        Enter(name);
        return AwaitCall(GetCurrentPriority(), inner, method, args...);
    }

    ActorRef inner;
};

// The actors: "PrincipalManagerProxyMock" (inner), "DelayedPrincipalManager" (remote, what the
// cache talks to) and "CacheHost" (host, where Start runs the work).
class PrincipalServiceWorld
{
public:
    PrincipalServiceWorld()
    {
        inner = CreatePrincipalManagerProxyMock(&system);
        remote = system.CreateActorOf(&system.GetDispatcher(), "DelayedPrincipalManager", [this] {
            auto actor = std::make_unique<DelayedPrincipalManager>(inner);
            delayed = actor.get();
            return actor;
        });
        host = system.CreateActorOf(&system.GetDispatcher(), "CacheHost",
                                    [] { return std::make_unique<ScriptedActor>(); });
    }

    // Runs `work()` on the host actor's fiber; the future holds its result or failure.
    template <typename Work>
    auto Start(Work work) -> std::future<std::invoke_result_t<Work>>
    {
        using Result = std::invoke_result_t<Work>;
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        host->Tell(std::make_unique<ScriptMessage>([promise, work](ResumableActor&) {
                       try
                       {
                           if constexpr (std::is_void_v<Result>)
                           {
                               work();
                               promise->set_value();
                           }
                           else
                           {
                               promise->set_value(work());
                           }
                       }
                       catch (...)
                       {
                           promise->set_exception(std::current_exception());
                       }
                   }),
                   nullptr);
        return future;
    }

    // Start, then runs the actors until idle; the work must be done by then.
    template <typename Work>
    auto Run(Work work) -> std::invoke_result_t<Work>
    {
        auto future = Start(std::move(work));
        system.RunUntilIdle();
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("the work did not finish once the actors were idle");
        }
        return future.get();
    }

    // The remote calls made so far, by operation.
    const std::map<std::string, int>& Calls() const { return delayed->calls; }

    TestActorSystem system;
    ActorRef inner;
    ActorRef remote;
    ActorRef host;
    DelayedPrincipalManager* delayed = nullptr;
};

} // namespace AuthV6Test
