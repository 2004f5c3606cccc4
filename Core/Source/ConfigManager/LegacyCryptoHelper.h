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
// settings (the common config keys and the object store's credentials), as texts:
// - client: encrypted with the user crypto's configuration key, which every principal of the
//   filespace holds; the Base64 text (one line) of the 12-byte IV followed by the ciphertext
//   (UserCryptoConfig::EncryptToBlob). That layout carries no tag: a wrong key decrypts to wrong
//   bytes without an error.
// - server: one RSA block for the hub's public key, in Base64 text (ServerCryptoConfig::Encrypt);
//   only a configuration holding the hub's private key reads it back.
// From key-stack version 3 on no setting is protected this way. Holds no lock; all operations are
// const.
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

    // The protected text of a value's text, or nothing when the definition is not
    // legacy-protected (the caller stores the value as it is). Throws AssertionFailedException
    // "Missing client crypto" / "Missing server crypto" when the needed configuration is null,
    // and CryptoException "Unable to encrypt the legacy-protected value of " + section.name, with
    // the cause as argument, for a server value longer than one RSA block.
    std::optional<std::string> TryEncrypt(const SettingDefinition& definition,
                                          const TupleElement& value,
                                          const UserCryptoConfig* userCrypto,
                                          const ServerCryptoConfig* serverCrypto) const;

    // The plain text of a stored protected text; nothing when the definition is not
    // legacy-protected or the text is empty; an empty text when the needed configuration is
    // missing or cannot decrypt (a client holding only the hub's public key). Throws
    // CryptoException "Unable to decrypt the legacy-protected value of " + section.name, with
    // the cause as argument, for a stored text that does not decode or decrypt.
    std::optional<std::string> TryDecrypt(const SettingDefinition& definition,
                                          const TupleElement& stored,
                                          const UserCryptoConfig* userCrypto,
                                          const ServerCryptoConfig* serverCrypto) const;

private:
    KeyStackVersion m_keyStackVersion;
};

} // namespace Config
