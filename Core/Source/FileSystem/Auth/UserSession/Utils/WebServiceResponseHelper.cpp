#include "FileSystem/Auth/UserSession/Utils/WebServiceResponseHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/CryptoException.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/Types.h>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace WebServiceResponseHelperLocal {

using Poco::JSON::Object;

// The member converted to text; an absent member or JSON null throws the JSON library's
// "Can not convert empty value.".
std::string Text(const Object::Ptr& object, const std::string& name)
{
    return object->get(name).convert<std::string>();
}

SecureString SecureText(const Object::Ptr& object, const std::string& name)
{
    std::string text = Text(object, name);
    const ScopedAction wipe([&text] { WipeMemory(text); });
    return SecureString(text.begin(), text.end());
}

// The member as a JSON object: anything else (an array, a scalar, null, nothing) throws.
Object::Ptr ObjectMember(const Object::Ptr& object, const std::string& name)
{
    return object->get(name).extract<Object::Ptr>();
}

boost::uuids::uuid Uuid(const std::string& text)
{
    return boost::lexical_cast<boost::uuids::uuid>(text);
}

// The library's full text of the error: Poco's what() is only the exception's name.
std::string TextOf(const std::exception& error)
{
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
    {
        return poco->displayText();
    }
    return error.what();
}

} // namespace WebServiceResponseHelperLocal

namespace Auth {

UserLoginData
WebServiceResponseHelper::ParseGlobalLoginResponse(const Poco::JSON::Object::Ptr& reply)
{
    using namespace WebServiceResponseHelperLocal;
    try
    {
        UserLoginData data;
        data.accessToken = SecureText(reply, "accessToken");
        data.userEncryptedKey = Text(reply, "userEncryptedKey");
        data.userEncryptedKeySalt = Text(reply, "userEncryptedKeySalt");
        data.userEncryptedKeyIterations = reply->get("userEncryptedKeyIterations").convert<int>();
        return data;
    }
    catch (...)
    {
        THROW_EXCEPTION(UnauthorizedException("Invalid global login response."));
    }
}

WorkspaceMemberData
WebServiceResponseHelper::ParseWorkspaceMemberInfoResponse(const Poco::JSON::Object::Ptr& reply)
{
    using namespace WebServiceResponseHelperLocal;
    try
    {
        WorkspaceMemberData data;
        data.id = Uuid(Text(reply, "id"));
        if (reply->has("user") && !reply->get("user").isEmpty())
        {
            data.email = Text(ObjectMember(reply, "user"), "email");
        }
        data.joinedOn = Text(reply, "joinedOn");
        data.ePrivateKeyByUserKey = Text(reply, "ePrivateKeyByUserKey");
        data.eInvitationPrivateKeyByMemberKey = Text(reply, "eInvitationPrivateKeyByMemberKey");
        const Poco::JSON::Object::Ptr workspace = ObjectMember(reply, "workspace");
        const Poco::JSON::Object::Ptr invitation = ObjectMember(reply, "invitation");
        data.workspaceId = Text(workspace, "id");
        data.eWorkspaceCommonKeyByInvitationKey =
            Text(invitation, "eWorkspaceCommonKeyByInvitationKey");
        return data;
    }
    catch (...)
    {
        THROW_EXCEPTION(UnauthorizedException("Invalid workspace member info response."));
    }
}

WorkspaceLoginData
WebServiceResponseHelper::ParseWorkspaceLoginResponse(const Poco::JSON::Object::Ptr& reply)
{
    using namespace WebServiceResponseHelperLocal;
    try
    {
        const Poco::JSON::Object::Ptr tokens = ObjectMember(reply, "tokens");
        const Poco::JSON::Object::Ptr currentMember = ObjectMember(reply, "currentMember");
        const Poco::JSON::Object::Ptr workspace = ObjectMember(currentMember, "workspace");
        WorkspaceLoginData data;
        data.accessToken = SecureText(tokens, "accessToken");
        data.workspaceId = Text(workspace, "id");
        WorkspaceMemberData member = ParseWorkspaceMemberInfoResponse(currentMember);
        data.ePrivateKeyByUserKey = std::move(member.ePrivateKeyByUserKey);
        data.eInvitationPrivateKeyByMemberKey = std::move(member.eInvitationPrivateKeyByMemberKey);
        data.eWorkspaceCommonKeyByInvitationKey =
            std::move(member.eWorkspaceCommonKeyByInvitationKey);
        return data;
    }
    catch (...)
    {
        THROW_EXCEPTION(UnauthorizedException("Invalid workspace login response."));
    }
}

FilespaceTokensData
WebServiceResponseHelper::ParseFilespaceTokenResponse(const Poco::JSON::Object::Ptr& reply)
{
    using namespace WebServiceResponseHelperLocal;
    const Poco::Dynamic::Var accessToken = reply->get("accessToken");
    const Poco::Dynamic::Var accessTokenTtl = reply->get("accessTokenTtl");
    const Poco::Dynamic::Var refreshToken = reply->get("refreshToken");
    const Poco::Dynamic::Var refreshTokenTtl = reply->get("refreshTokenTtl");
    const std::pair<const Poco::Dynamic::Var*, const char*> required[] = {
        {&accessToken, "Filespace login response is missing access token"},
        {&accessTokenTtl, "Filespace login response is missing access token ttl"},
        {&refreshToken, "Filespace login response is missing refresh token"},
        {&refreshTokenTtl, "Filespace login response is missing refresh token ttl"},
    };
    for (const auto& [value, message] : required)
    {
        if (value->isEmpty())
        {
            THROW_EXCEPTION(WrongCredentialsException(message));
        }
    }

    FilespaceTokensData data;
    data.receivedSteadyTime = std::chrono::steady_clock::now();
    data.receivedSystemTime =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    try
    {
        std::string text = accessToken.convert<std::string>();
        data.accessToken.assign(text.begin(), text.end());
        WipeMemory(text);
        data.accessTokenTtl = accessTokenTtl.convert<Poco::UInt64>();
        text = refreshToken.convert<std::string>();
        data.refreshToken.assign(text.begin(), text.end());
        WipeMemory(text);
        data.refreshTokenTtl = refreshTokenTtl.convert<Poco::UInt64>();
    }
    catch (const std::exception& error)
    {
        THROW_EXCEPTION(WrongCredentialsException("Filespace login returned unexpected payload: " +
                                                  TextOf(error)));
    }
    return data;
}

CurrentPrincipal
WebServiceResponseHelper::ParseCurrentPrincipalResponse(const Poco::JSON::Object::Ptr& reply)
{
    using namespace WebServiceResponseHelperLocal;
    CurrentPrincipal principal;
    principal.principalId = Uuid(Text(reply, "principalId"));
    principal.isAdmin = reply->get("isAdmin").extract<bool>();
    const Poco::JSON::Array::Ptr groups = reply->getArray("groupCryptos");
    if (!groups.isNull())
    {
        for (std::size_t index = 0; index < groups->size(); ++index)
        {
            const Poco::JSON::Object::Ptr entry =
                groups->get(index).extract<Poco::JSON::Object::Ptr>();
            const std::string principalId = Text(entry, "principalId");
            const Poco::JSON::Array::Ptr chain =
                entry->get("keyChain").extract<Poco::JSON::Array::Ptr>();
            GroupCrypto group;
            for (std::size_t link = 0; link < chain->size(); ++link)
            {
                group.keyChain.push_back(chain->get(link).convert<std::string>());
            }
            group.principalId = Uuid(principalId);
            principal.groupCryptos.push_back(std::move(group));
        }
    }
    return principal;
}

ServiceAccountData
WebServiceResponseHelper::ParseServiceAccountResponse(const Poco::JSON::Object::Ptr& reply)
{
    using namespace WebServiceResponseHelperLocal;
    try
    {
        ServiceAccountData data;
        data.id = Text(reply, "id");
        data.workspaceId = Text(reply, "workspaceId");
        data.memberId = Text(reply, "memberId");
        data.name = Text(reply, "name");
        data.eAccountKeyByServiceIdentitySecretKey =
            Text(ObjectMember(reply, "serviceIdentity"), "eAccountKeyByServiceIdentitySecretKey");
        return data;
    }
    catch (...)
    {
        THROW_EXCEPTION(UnauthorizedException("Invalid service account response."));
    }
}

} // namespace Auth
