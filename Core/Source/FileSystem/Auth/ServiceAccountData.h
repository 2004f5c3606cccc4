#pragma once

#include <string>

namespace Auth {

// A service account as the web service describes it to the account itself.
struct ServiceAccountData
{
    std::string id;
    std::string workspaceId;
    // The account's workspace member, on whose behalf it acts.
    std::string memberId;
    std::string name;
    // The account key, AES-key-wrapped under the service-identity secret, in Base64.
    std::string eAccountKeyByServiceIdentitySecretKey;
};

} // namespace Auth
