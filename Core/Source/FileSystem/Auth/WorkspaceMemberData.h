#pragma once

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>

namespace Auth {

// A workspace member as the web service describes it, with the encrypted keys of its key chain.
struct WorkspaceMemberData
{
    boost::uuids::uuid id{};
    // Present when the member belongs to a user (not to a service account).
    std::optional<std::string> email;
    // As the web service writes it; not parsed as a date.
    std::string joinedOn;
    std::string workspaceId;
    // The member's RSA private key (DER), AES-256-GCM-encrypted with the user's key, in Base64.
    std::string ePrivateKeyByUserKey;
    // The invitation's RSA private key, RSA-encrypted block by block with the member's public
    // key, each block in Base64.
    std::string eInvitationPrivateKeyByMemberKey;
    // The workspace common key, RSA-encrypted with the invitation's public key, in Base64.
    std::string eWorkspaceCommonKeyByInvitationKey;
};

} // namespace Auth
