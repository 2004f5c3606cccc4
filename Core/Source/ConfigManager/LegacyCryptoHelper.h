#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingDefinition.h"

#include <cstdint>
#include <optional>
#include <string>

class ServerCryptoConfig;
class UserCryptoConfig;

namespace Config {

// The per-setting protection that filespaces up to key-stack version 2 apply to a few secret
// settings (the common config keys and the object store's credentials): encrypted with the
// user's keys (client) or with the hub's public key (server). From key-stack version 3 on no
// setting is protected this way. Only the classification is available so far: protecting or
// unprotecting a value of a legacy-protected setting throws NotImplementedException.
class LegacyCryptoHelper
{
public:
    enum class LegacyEncryption : std::uint8_t
    {
        None = 0,
        Client = 1,
        Server = 2,
    };

    explicit LegacyCryptoHelper(KeyStackVersion keyStackVersion);

    // How the definition's value is protected, by its section and name.
    LegacyEncryption GetLegacyEncryption(const SettingDefinition& definition) const;

    // Whether the value is protected at all; log lines hide such values.
    bool IsLegacyEncrypted(const SettingDefinition& definition) const;

    // The protected text of a value, or nothing when the definition is not legacy-protected.
    // Throws AssertionFailedException "Missing client crypto" / "Missing server crypto" when the
    // needed configuration is null.
    std::optional<std::string> TryEncrypt(const SettingDefinition& definition,
                                          const TupleElement& value,
                                          const UserCryptoConfig* userCrypto,
                                          const ServerCryptoConfig* serverCrypto) const;

    // The plain text of a stored protected text; nothing when the definition is not
    // legacy-protected or the text is empty; an empty text when the needed configuration is
    // missing.
    std::optional<std::string> TryDecrypt(const SettingDefinition& definition,
                                          const TupleElement& stored,
                                          const UserCryptoConfig* userCrypto,
                                          const ServerCryptoConfig* serverCrypto) const;

private:
    KeyStackVersion m_keyStackVersion;
};

} // namespace Config
