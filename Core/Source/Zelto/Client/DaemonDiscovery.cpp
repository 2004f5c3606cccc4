// Filespace discovery: asks the rendezvous service which hub node serves a filespace name,
// through the linked filespace's environment or a temporary one built for the question.

#include "Actors/ActorSystem.h"
#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/PocoUtils/ConfigProcessor.h"
#include "Rendezvous/RendezvousService/RendezvousBase.h"
#include "Zelto/Client/Daemon.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

namespace DaemonDiscoveryLocal {

// The keys a discovery writes while no filespace is linked.
constexpr std::array<const char*, 3> WrittenKeys = {"fileSystemName", "proxy", "rendezvousAddress"};

using SavedKeys = std::array<std::optional<std::string>, WrittenKeys.size()>;

// An empty optional marks a key that had no value, which RestoreKeys must tell apart from a key
// holding an empty string.
SavedKeys SaveKeys(const Poco::Util::AbstractConfiguration& configuration)
{
    SavedKeys saved;
    for (std::size_t i = 0; i < WrittenKeys.size(); ++i)
    {
        if (configuration.has(WrittenKeys[i]))
        {
            saved[i] = configuration.getString(WrittenKeys[i]);
        }
    }
    return saved;
}

// A proxy or a rendezvous address saved in the settings must survive a discovery that only
// asked a question: each key gets its earlier value back, or goes when it had none.
void RestoreKeys(Poco::Util::AbstractConfiguration& configuration, const SavedKeys& saved)
{
    for (std::size_t i = 0; i < WrittenKeys.size(); ++i)
    {
        const char* key = WrittenKeys[i];
        // An unchanged key is skipped, so restoring causes no needless write.
        if (saved[i] && configuration.has(key) && configuration.getString(key) == *saved[i])
        {
            continue;
        }
        // In a layered configuration, removing the written value can uncover one from a lower
        // layer. If a lower layer holds proxy "a" and the discovery wrote "b", the removal brings
        // "a" back and no copy of it is written; setString runs only when the uncovered value
        // still differs.
        configuration.remove(key);
        if (saved[i] && (!configuration.has(key) || configuration.getString(key) != *saved[i]))
        {
            configuration.setString(key, *saved[i]);
        }
    }
}

std::optional<std::string> Find(const DiscoverFilespaceParams& params, const std::string& key)
{
    const auto found = params.find(key);
    return found == params.end() ? std::nullopt : std::optional(found->second);
}

} // namespace DaemonDiscoveryLocal

using namespace DaemonDiscoveryLocal;

// Holds the mutex for the whole operation, including the wait for the answer. A linked daemon asks
// through its existing environment and changes no settings; otherwise the settings are written, a
// temporary environment is built, and both are undone on the way out.
RegistrationInfo Daemon::DiscoverFilespace(const DiscoverFilespaceParams& params)
{
    std::lock_guard lock(mutex);
    const bool linked = IsLinked();
    const std::optional<std::string> name = Find(params, "fileSystemName");
    // Checked before any setting is touched, so a missing name needs no cleanup.
    if (!name)
    {
        THROW_EXCEPTION(InvalidArgumentException("Filesystem name must be passed"));
    }
    ConfigProcessor::Transaction transaction(configProcessor.get());
    // Must be taken before the first setString below, or the discovery's own values would be saved
    // as the earlier ones.
    const SavedKeys saved = SaveKeys(*configuration);
    // Runs on every way out; it must not throw over the operation's own result or error.
    const ScopedAction cleanUp([this, linked, &saved] {
        // The environment belongs to the linked filespace here, and no key was written, so there
        // is nothing to undo.
        if (linked)
        {
            return;
        }
        try
        {
            DeactivateFilespace();
        }
        catch (...)
        {
            Log(LogLevel::Error, "Failed to tear down the discovery environment: ",
                CurrentExceptionToString("", ExceptionDetails::Brief));
        }
        // Has its own try block so that the settings are restored even when the teardown above
        // failed.
        try
        {
            RestoreKeys(*configuration, saved);
        }
        catch (...)
        {
            Log(LogLevel::Error, "Failed to restore the settings after a discovery: ",
                CurrentExceptionToString("", ExceptionDetails::Brief));
        }
    });

    Log(LogLevel::Info, "Discovering filespace ", *name, "...");
    try
    {
        const std::optional<std::string> proxy = Find(params, "proxy");
        if (linked)
        {
            if (proxy)
            {
                Log(LogLevel::Warning,
                    "Proxy parameter is not supported while Zelto is linked to a Filespace.");
            }
        }
        else
        {
            configuration->setString("fileSystemName", *name);
            // Without this parameter the configured address stays in effect, whereas a missing
            // proxy parameter removes the configured proxy for the length of the discovery.
            if (const auto address = Find(params, "rendezvousAddress"))
            {
                configuration->setString("rendezvousAddress", *address);
            }
            if (proxy)
            {
                configuration->setString("proxy", *proxy);
            }
            else
            {
                configuration->remove("proxy");
            }
            // Runs after the keys are written, so the environment is built with this discovery's
            // settings in place.
            CreateActorSystem();
            CreateRendezvousProxy();
        }
        RegistrationInfo registration = AwaitAnswerWithin(BoundaryAnswerLimit, 0, rendezvous,
                                                          &RendezvousBase::GetRegistration, *name);
        // An empty registration is an answer, not a failed call. Throwing inside the try block
        // gives it the same log entry as other failures.
        if (registration.IsEmpty())
        {
            THROW_EXCEPTION(std::runtime_error(
                "There is currently no active Filespace registered by this name."));
        }
        Log(LogLevel::Info, "Discovered filespace ", *name, ".");
        return registration;
    }
    catch (const std::exception&)
    {
        Log(LogLevel::Error, "Failed to discover filespace ", *name, ": ",
            CurrentExceptionToString("", ExceptionDetails::Brief));
        // Rethrows the same exception object, so the caller sees its original type; the cleanup
        // runs after this, once the error is logged.
        throw;
    }
}
