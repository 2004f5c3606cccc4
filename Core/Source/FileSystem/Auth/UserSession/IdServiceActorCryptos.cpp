#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/UserSession/CryptoChangeObserver.h"
#include "FileSystem/Auth/UserSession/IdServiceActor.h"
#include "FileSystem/Auth/UserSession/Utils/FilespaceTokensManager.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"
#include "FileSystem/Auth/UserSession/WebServiceMemberClient.h"
#include "Platform/Unix/ProcessTermination.h"

#include <boost/uuid/uuid_io.hpp>

#include <string>
#include <unordered_set>
#include <utility>

namespace Auth {

PrincipalCryptoMap IdServiceActor::GetPrincipalCryptos()
{
    return principalCryptos;
}

std::shared_ptr<RSACryptoBase> IdServiceActor::GetAdminCrypto()
{
    return FindAdminCrypto(principalCryptos);
}

std::int64_t IdServiceActor::GetCryptoRefreshInterval()
{
    return IsDebugConditionSet("IdServiceActor.PrincipalCryptoRefreshInterval") ? 1 : 20;
}

std::int32_t IdServiceActor::GetUnauthorizedRetryCount()
{
    return IsDebugConditionSet("IdServiceActor.CryptoUnauthorizedCounter") ? 1 : 3;
}

void IdServiceActor::RefreshPrincipalCryptos(const std::shared_ptr<Session>& refreshed,
                                             PrincipalCryptoMap& cryptos,
                                             RefreshResult& result) const
{
    if (!refreshed || !refreshed->userCrypto)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
    const boost::uuids::uuid userPrincipalId = refreshed->auth.principalId;
    if (cryptos.find(userPrincipalId) == cryptos.end())
    {
        cryptos.emplace(userPrincipalId, refreshed->userCrypto);
    }
    if (!refreshed->tokensManager)
    {
        THROW_EXCEPTION(InvalidSessionException("No active session"));
    }
    const SecureString token = refreshed->tokensManager->GetFilespaceToken();
    const CurrentPrincipal principal = Actor::AwaitCallAtCurrentPriority(
        webServiceClient, &WebServiceMemberClient::FetchCurrentPrincipal,
        refreshed->auth.workspaceId, refreshed->filespaceId, token);

    result.isAdmin = principal.isAdmin;
    result.changed = RemoveStalePrincipalCryptos(principal.groupCryptos, userPrincipalId, cryptos);
    for (const GroupCrypto& group : principal.groupCryptos)
    {
        // An opened chain is never opened again, even when the web service now
        // lists another.
        if (cryptos.find(group.principalId) != cryptos.end())
        {
            continue;
        }
        std::shared_ptr<RSACryptoHelper> crypto = CreateRsaCryptoFromCryptoChainGuarded(
            group.principalId, refreshed->userCrypto, group.keyChain);
        if (crypto)
        {
            cryptos.emplace(group.principalId, std::move(crypto));
            result.changed = true;
        }
    }
}

bool IdServiceActor::RefreshPrincipalCryptosGuarded(std::uint64_t generation)
{
    // Every way out schedules the next refresh, except the end of the process.
    bool scheduleNext = true;
    const ScopedAction next([this, generation, &scheduleNext] {
        if (scheduleNext)
        {
            ScheduleCryptoRefresh(generation);
        }
    });
    const std::shared_ptr<Session> current = session;
    try
    {
        // The refresh works on a copy while it waits for the web service, and the
        // copy replaces the map only if no login replaced the session meanwhile.
        PrincipalCryptoMap cryptos = principalCryptos;
        std::exception_ptr failure;
        RefreshResult result;
        try
        {
            RefreshPrincipalCryptos(current, cryptos, result);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        if (generation != refreshGeneration)
        {
            return false;
        }
        // A refresh that fails part way keeps what it had learnt.
        principalCryptos = std::move(cryptos);
        if (result.isAdmin)
        {
            isAdmin = *result.isAdmin;
        }
        if (failure)
        {
            std::rethrow_exception(failure);
        }
        unauthorizedCounter = 0;
        GetLogger().Log(LogLevel::Debug, "Principal crypto refreshed");
        return result.changed;
    }
    catch (const UnauthorizedException& error)
    {
        ++unauthorizedCounter;
        const std::int32_t limit = GetUnauthorizedRetryCount();
        if (unauthorizedCounter < limit)
        {
            GetLogger().Log(LogLevel::Warning, "Unauthorized crypto refresh. Retrying after ",
                            GetCryptoRefreshInterval(),
                            " seconds. Number of retries left: ", limit - unauthorizedCounter);
        }
        else
        {
            scheduleNext = false;
            const std::string reason = PlainMessage(error);
            GetLogger().Log(LogLevel::Fatal, "Unauthorized crypto refresh. ", reason);
            TerminateProcessOnce(reason);
        }
    }
    catch (const std::exception& error)
    {
        GetLogger().Log(LogLevel::Warning, "Crypto fetch failed: ", PlainMessage(error),
                        " Retrying after ", GetCryptoRefreshInterval(), " seconds.");
        unauthorizedCounter = 0;
    }
    return false;
}

void IdServiceActor::ScheduleCryptoRefresh(std::uint64_t generation)
{
    if (generation != refreshGeneration || stopping)
    {
        return;
    }
    const ActorRef self = GetSelf().lock();
    SendDelayed(GetCryptoRefreshInterval() * 1000, self,
                MakeCallQuery(GetCurrentPriority(), self,
                              &IdServiceInternal::OnRefreshPrincipalCryptos, generation));
}

void IdServiceActor::OnRefreshPrincipalCryptos(std::uint64_t generation)
{
    if (stopping || generation != refreshGeneration)
    {
        return;
    }
    if (RefreshPrincipalCryptosGuarded(generation))
    {
        NotifyCryptoChangeObservers();
    }
}

void IdServiceActor::NotifyCryptoChangeObservers()
{
    for (const std::shared_ptr<ActorRefBase>& observer : observers)
    {
        CallMethodAsync(*this, GetCurrentPriority(), observer,
                        &CryptoChangeObserver::OnPrincipalCryptosChanged, principalCryptos);
    }
}

bool IdServiceActor::RemoveStalePrincipalCryptos(const std::vector<GroupCrypto>& groups,
                                                 const boost::uuids::uuid& userPrincipalId,
                                                 PrincipalCryptoMap& cryptos)
{
    std::unordered_set<boost::uuids::uuid> listed;
    for (const GroupCrypto& group : groups)
    {
        listed.insert(group.principalId);
    }
    bool erased = false;
    for (auto entry = cryptos.begin(); entry != cryptos.end();)
    {
        if (entry->first != userPrincipalId && listed.count(entry->first) == 0)
        {
            entry = cryptos.erase(entry);
            erased = true;
        }
        else
        {
            ++entry;
        }
    }
    return erased;
}

std::shared_ptr<RSACryptoHelper>
IdServiceActor::CreateRsaCryptoFromCryptoChain(const std::shared_ptr<RSACryptoHelper>& userCrypto,
                                               const std::vector<std::string>& keyChain)
{
    std::shared_ptr<RSACryptoHelper> crypto = userCrypto;
    for (const std::string& encryptedKey : keyChain)
    {
        const SecureString pem = WebCryptoHelper::DecryptPrivateKeyWithRsa(encryptedKey, crypto);
        crypto = RSACryptoHelper::Create(pem, FilespaceVersion::V7);
    }
    return crypto;
}

std::shared_ptr<RSACryptoHelper> IdServiceActor::CreateRsaCryptoFromCryptoChainGuarded(
    const boost::uuids::uuid& principalId, const std::shared_ptr<RSACryptoHelper>& userCrypto,
    const std::vector<std::string>& keyChain) const
{
    if (keyChain.empty())
    {
        return nullptr;
    }
    try
    {
        return CreateRsaCryptoFromCryptoChain(userCrypto, keyChain);
    }
    catch (const CryptoException& error)
    {
        if (principalId == AdminGroupPrincipalId)
        {
            GetLogger().Log(LogLevel::Error, "Unable to decrypt admin key: ", PlainMessage(error));
            THROW_EXCEPTION(WrongCredentialsException());
        }
        GetLogger().Log(LogLevel::Warning, "Unable to decrypt group key for ",
                        boost::uuids::to_string(principalId), " ", PlainMessage(error));
        return nullptr;
    }
}

} // namespace Auth
