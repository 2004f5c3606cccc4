/*
 * Reads link and mount requests in stages. ParseFileSystemParams first takes the mount fields from
 * ParseMountParams, then settles the principal, from the token if there is one, and last scans the
 * parameters again for everything else. It leaves missing fields at their defaults, so
 * CheckRequiredLinkParams has to run on the result before the record is used for a link. The
 * functions share no state; the password is not part of the record, which is why it is looked up
 * from the parameters wherever it matters.
 */
#include "Zelto/Client/LinkParamsParser.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/ToValidUtf8.h"
#include "Common/Utils/Base64.h"
#include "FileSystem/Auth/ServiceAccountCredentials.h"
#include "KeyStore/Common/SnapshotId.h"
#include "Rest/Utils.h"

#include <Poco/JWT/Token.h>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

namespace LinkParamsParserLocal {

// The looked-up value straight into a wiping string, empty when absent or empty.
SecureString LookUpSecret(const HttpParameters& parameters, const std::string& name)
{
    const auto found = FindQueryParameter(parameters, name);
    return found == parameters.end() ? SecureString() : SecureString(found->second);
}

// An unknown value is ignored and leaves the type as it was, which is Fuse for a fresh record.
void ApplyMountType(const std::string& value, MountType& mountType)
{
    if (value == "fuse")
    {
        mountType = MountType::Fuse;
    }
    else if (value == "smb")
    {
        mountType = MountType::Smb;
    }
}

// Asking for the same strategy twice is accepted; asking for the second one after the first
// throws, whatever their order in the request.
void ApplyCacheLocationStrategy(CacheLocationStrategy wanted, CacheLocationStrategy& strategy)
{
    if (strategy != CacheLocationStrategy::None && strategy != wanted)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "conflicting cache location strategies");
    }
    strategy = wanted;
}

[[noreturn]] void ThrowMissing(const std::string& message)
{
    THROW_EXCEPTION(InvalidArgumentException(message));
}

} // namespace LinkParamsParserLocal

using namespace LinkParamsParserLocal;

// Flags such as "fuseAllowOther" are switched on by the presence of the name alone; their value is
// not looked at, so "fuseAllowOther=false" sets the flag too.
MountParamsBase ParseMountParams(const HttpParameters& parameters)
{
    MountParamsBase mount;
    for (const auto& [name, value] : parameters)
    {
        if (name == "mountPoint")
        {
            mount.mountPoint = value;
        }
        else if (name == "label")
        {
            // Label and root point are optionals, so a parameter given with an empty value remains
            // distinct from one not given.
            mount.label = value;
        }
        else if (name == "rootPoint")
        {
            mount.rootPoint = value;
        }
        else if (name == "fuseAllowOther")
        {
            mount.fuseAllowOther = true;
        }
        else if (name == "skipAddToFavorites")
        {
            mount.skipAddToFavorites = true;
        }
        else if (name == "mountType")
        {
            ApplyMountType(value, mount.mountType);
        }
    }
    return mount;
}

// Three outcomes: nullopt sends ParseFileSystemParams to the "user" and "provider" parameters, an
// empty key marks a service account, and a filled key carries the email from the token.
std::optional<Auth::PrincipalKey> ParsePrincipalFromToken(const HttpParameters& parameters)
{
    const SecureString token = LookUpSecret(parameters, "workspaceAccessToken");
    if (token.empty())
    {
        return std::nullopt;
    }
    // Checked only once a token is known to exist; without a token, "provider" is a normal
    // parameter.
    if (!GetParameterValueOrDefault(parameters, "provider", "").empty())
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "Parameter 'provider' is not expected when providing 'workspaceAccessToken'."));
    }
    const std::string user = GetParameterValueOrDefault(parameters, "user", "");
    const SecureString password = LookUpSecret(parameters, "password");
    // Must come before the token is parsed: a service account needs no "email" claim, and its
    // token is not decoded here at all.
    if (Auth::IsServiceAccountCredentials(user, password))
    {
        // An engaged optional holding an empty key, not nullopt, which would make the caller fall
        // back to the name "root".
        return Auth::PrincipalKey{};
    }
    const Poco::JWT::Token parsed{std::string(token)};
    if (!parsed.payload().has("email"))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("The workspace token does not contain the user email."));
    }
    return Auth::PrincipalKey{parsed.payload().get("email").toString(), "",
                              Auth::UserPrincipalType};
}

LinkToFileSystemParams ParseFileSystemParams(const HttpParameters& parameters)
{
    LinkToFileSystemParams link;
    // Assigns only the mount part of the record. The scan further down adds to the other fields
    // and must not reset this part.
    static_cast<MountParamsBase&>(link) = ParseMountParams(parameters);

    if (std::optional<Auth::PrincipalKey> principal = ParsePrincipalFromToken(parameters))
    {
        link.principal = std::move(*principal);
    }
    else
    {
        // Exact names, with later occurrences overwriting earlier ones, unlike the lookups made
        // for the token.
        for (const auto& [name, value] : parameters)
        {
            if (name == "user")
            {
                link.principal.name = value;
            }
            else if (name == "provider")
            {
                link.principal.provider = value;
            }
        }
        // Applies only without a token, so the empty name of a service account survives for
        // CheckRequiredLinkParams to judge.
        if (link.principal.name.empty())
        {
            link.principal.name = "root";
        }
    }
    // Set after both branches, because the fallback and the empty service account key have not
    // chosen a kind themselves.
    link.principal.kind = Auth::UserPrincipalType;

    for (const auto& [name, value] : parameters)
    {
        if (name == "readonly")
        {
            link.readOnly = true;
        }
        else if (name == "suspended")
        {
            link.suspended = true;
        }
        else if (name == "snapshot")
        {
            // The record keeps the id in its 32-bit signed form, where "no snapshot" is -1.
            link.snapshotId = static_cast<int32_t>(ParseSnapshotId(value));
            // When both "snapshot" and "allSnapshots" are given, the later one in the request
            // decides the mode.
            link.mode = FileSystemMode::SingleSnapshot;
        }
        else if (name == "allSnapshots")
        {
            link.mode = FileSystemMode::AllSnapshots;
        }
        else if (name == "fileSystemName")
        {
            link.fileSystemName = value;
        }
        else if (name == "rendezvousAddress")
        {
            link.rendezvousAddress = value;
        }
        else if (name == "rootPath")
        {
            link.rootPath = value;
        }
        else if (name == "noMount")
        {
            link.noMount = true;
        }
        else if (name == "resetLocalFs")
        {
            link.resetLocalFs = true;
        }
        else if (name == "resetCacheLocation")
        {
            // Goes through the helper rather than a plain assignment, so that a conflict is
            // refused instead of the last one winning.
            ApplyCacheLocationStrategy(CacheLocationStrategy::ResetCacheLocation,
                                       link.cacheLocationStrategy);
        }
        else if (name == "requireCacheDirExists")
        {
            ApplyCacheLocationStrategy(CacheLocationStrategy::RequireCacheDirExists,
                                       link.cacheLocationStrategy);
        }
        else if (name == "syncStaleMetadata")
        {
            link.syncStaleMetadata = true;
        }
        else if (name == "proxy")
        {
            link.proxy = value;
        }
        else if (name == "idToken")
        {
            link.tokens.idToken = SecureString(value);
        }
        else if (name == "accessToken")
        {
            link.tokens.accessToken = SecureString(value);
        }
        else if (name == "fsKey")
        {
            link.fsKey = SecureString(value);
        }
        else if (name == "unencryptedPrivateKey")
        {
            // Both keys arrive as Base64 text and are decoded directly into a wiping string, so
            // the record holds raw bytes.
            link.crypto.privateKey = Base64Decode<SecureString>(value);
        }
        else if (name == "unencryptedWorkspaceCommonKey")
        {
            link.crypto.secret = Base64Decode<SecureString>(value);
        }
        else if (name == "workspaceAccessToken")
        {
            // The same parameter also yields the principal above; here the token is kept whole for
            // the credentials.
            link.crypto.token = SecureString(value);
        }
        else if (name == "filespaceId")
        {
            link.crypto.filespaceId = value;
        }
        else if (name == "webServiceUrl")
        {
            link.crypto.webServiceUrl = value;
        }
        else if (name == "hubEndpoints")
        {
            // A repeated parameter replaces the earlier list instead of extending it.
            link.hubEndpoints.clear();
            // Adjacent commas count as one separator: "a:1,,b:2" gives "a:1" and "b:2".
            boost::split(link.hubEndpoints, value, boost::is_any_of(","), boost::token_compress_on);
        }
        else if (name == "mountType")
        {
            ApplyMountType(value, link.mountType);
        }
    }
    return link;
}

// The checks run in a fixed order and stop at the first failure, so a request lacking several
// things reports them one at a time. The caller decides what counts as a given password.
void CheckRequiredLinkParams(const LinkToFileSystemParams& params, bool passwordGiven,
                             const HttpParameters& parameters)
{
    if (params.fileSystemName.empty())
    {
        ThrowMissing("Filespace name cannot be empty.");
    }
    // Only the provider "sso" may come without a password.
    if (!passwordGiven && ToValidUtf8(params.principal.provider) != "sso")
    {
        ThrowMissing("Missing argument \"password\"!");
    }
    if (params.crypto.filespaceId.empty())
    {
        ThrowMissing("Missing argument \"filespaceId\"!");
    }
    if (params.crypto.secret.empty())
    {
        ThrowMissing("Missing argument \"unencryptedWorkspaceCommonKey\"!");
    }
    if (params.crypto.privateKey.empty())
    {
        ThrowMissing("Missing argument \"unencryptedPrivateKey\"!");
    }
    if (params.crypto.token.empty())
    {
        ThrowMissing("Missing argument \"workspaceAccessToken\"!");
    }
    // Looked up again because the record has no password field.
    const SecureString password = LookUpSecret(parameters, "password");
    // An empty name is acceptable solely for a service account. The "root" fallback never gets
    // here empty, so this concerns principals taken from a token.
    if (params.principal.name.empty() &&
        !Auth::IsServiceAccountCredentials(params.principal.name, password))
    {
        ThrowMissing("Missing token content!");
    }
    if (params.hubEndpoints.empty())
    {
        ThrowMissing("Missing argument \"hubEndpoints\"!");
    }
}
