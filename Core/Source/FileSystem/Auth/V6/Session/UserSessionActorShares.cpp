#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"

// Placeholders until the share operations land; that change replaces this file whole.

namespace Auth::V6 {

void UserSessionActor::GrantAccess(const PrincipalKey&, const std::string&, const Permissions&)
{
    THROW_EXCEPTION(NotImplementedException(), "GrantAccess");
}

void UserSessionActor::RevokeAccess(const PrincipalKey&, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException(), "RevokeAccess");
}

ShareInfo UserSessionActor::GetShareInfo(const std::string&)
{
    THROW_EXCEPTION(NotImplementedException(), "GetShareInfo");
}

std::vector<ShareInfo> UserSessionActor::ListShares(bool)
{
    THROW_EXCEPTION(NotImplementedException(), "ListShares");
}

ShareAccessList UserSessionActor::GetUserShares() const
{
    THROW_EXCEPTION(NotImplementedException(), "GetUserShares");
}

std::optional<std::string>
UserSessionActor::ChooseShareName(const FileId&, const std::vector<PrincipalAccessEntry>&,
                                  const std::string&) const
{
    THROW_EXCEPTION(NotImplementedException(), "ChooseShareName");
}

} // namespace Auth::V6
