#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"

// The administration of other principals through the session and single sign-on are not offered
// by this client yet: every operation refuses, and nothing is read or written. What the logged-in
// user changes on itself is in UserSessionActorCurrentUser.cpp.

namespace Auth::V6 {

namespace {

[[noreturn]] void RefuseAdministration(const char* operation)
{
    THROW_EXCEPTION(NotImplementedException(), operation);
}

} // namespace

boost::uuids::uuid UserSessionActor::CreateUser(const UserCredentials&, const PrincipalLoginInfo&)
{
    RefuseAdministration("CreateUser");
}

void UserSessionActor::DeleteUser(const PrincipalKey&)
{
    RefuseAdministration("DeleteUser");
}

PrincipalInfoList UserSessionActor::ListUsers()
{
    RefuseAdministration("ListUsers");
}

boost::uuids::uuid UserSessionActor::CreateGroup(const PrincipalKey&, const PrincipalLoginInfo&)
{
    RefuseAdministration("CreateGroup");
}

void UserSessionActor::DeleteGroup(const PrincipalKey&)
{
    RefuseAdministration("DeleteGroup");
}

PrincipalInfoList UserSessionActor::ListGroups()
{
    RefuseAdministration("ListGroups");
}

void UserSessionActor::AddUserToGroup(const PrincipalKey&, const PrincipalKey&)
{
    RefuseAdministration("AddUserToGroup");
}

void UserSessionActor::RemoveFromGroup(const PrincipalKey&, const PrincipalKey&)
{
    RefuseAdministration("RemoveFromGroup");
}

void UserSessionActor::AddRole(const PrincipalKey&, const std::string&)
{
    RefuseAdministration("AddRole");
}

void UserSessionActor::RemoveRole(const PrincipalKey&, const std::string&)
{
    RefuseAdministration("RemoveRole");
}

void UserSessionActor::RenamePrincipal(const PrincipalKey&, const std::string&)
{
    RefuseAdministration("RenamePrincipal");
}

void UserSessionActor::SetPrincipalLoginInfo(const PrincipalKey&, const PrincipalLoginInfo&)
{
    RefuseAdministration("SetPrincipalLoginInfo");
}

PrincipalLoginInfo UserSessionActor::GetPrincipalLoginInfo(const PrincipalKey&)
{
    RefuseAdministration("GetPrincipalLoginInfo");
}

PrincipalInfo UserSessionActor::GetPrincipalInfoById(const boost::uuids::uuid&)
{
    RefuseAdministration("GetPrincipalInfoById");
}

PrincipalInfo UserSessionActor::GetPrincipalInfo(const PrincipalKey&)
{
    RefuseAdministration("GetPrincipalInfo");
}

PrincipalDetails UserSessionActor::GetPrincipalDetails(const PrincipalKey&)
{
    RefuseAdministration("GetPrincipalDetails");
}

void UserSessionActor::ResetUserPassword(const UserCredentials&, bool)
{
    RefuseAdministration("ResetUserPassword");
}

void UserSessionActor::InitSsoIntegration(const SecureString&) const
{
    RefuseAdministration("InitSsoIntegration");
}

} // namespace Auth::V6
