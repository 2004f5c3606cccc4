#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/SecureString.h"
#include "Crypto/AESCipher.h"
#include "Crypto/IVGenerator.h"

#include <memory>
#include <string>
#include <string_view>

namespace Config {

// One in-memory copy of a filespace's common config key (the 32-byte AES-256 key that the
// clients and the hub share) for its owner, and the encryption of setting values with it: AES-256-
// GCM under a fresh random 12-byte IV, the ciphertext exactly as long as the plaintext and the
// tag dropped. The stored value of such a setting is the tuple (ciphertext, IV); that layout is
// read by other clients and the hub and is not authenticated, so a changed ciphertext decrypts
// without an error to changed bytes.
//
// The key is stored as the settings "commonConfigKey" (client-side encrypted) and
// "serverCommonConfigKey" (encrypted for the hub) of the section "ConfigBootstrap". The held key
// lives in wiping memory and never reaches a log or an exception.
//
// Belongs to one owner (mostly an actor) and is used from its thread of control only; no lock.
// Load and Generate suspend the calling fiber and work only inside a resumable actor.
class CommonConfigKeyHelper
{
public:
    static constexpr const char* BootstrapSection = "ConfigBootstrap";
    static constexpr const char* CommonConfigKeyName = "commonConfigKey";
    static constexpr const char* ServerCommonConfigKeyName = "serverCommonConfigKey";

    // Starts without a key.
    CommonConfigKeyHelper() = default;

    // Returns when a key is held; otherwise throws InvalidStateException
    // "Common config key is missing!".
    void CheckCommonConfigKey() const;

    // Whether a key is held (an empty key counts).
    bool HasCommonConfigKey() const { return m_key != nullptr; }

    // Holds a copy of the key when none is held. With a key held already it logs a warning and
    // keeps it: the same bytes change nothing; different bytes log an error and throw
    // InvalidArgumentException "Unexpected change of existing common config key".
    void SetCommonConfigKey(const SecureString& key);

    // Returns true at once when a key is held. Otherwise awaits the configuration manager's
    // GetSetting of ConfigBootstrap.commonConfigKey in the global scope (at the priority of the
    // message being handled) and holds the key it finds; returns false (with a warning) when
    // none is stored. The manager's exceptions reach the caller; the held key is then unchanged.
    // REQUIRES: called inside a resumable actor; configManager serves ConfigManagerBase.
    bool LoadCommonConfigKey(const ActorRef& configManager);

    // Draws a new key, stores it through the manager's SetGlobalConfig as the settings
    // commonConfigKey and serverCommonConfigKey (in that order; the manager encrypts each as its
    // definition says) and, when that returns, holds it in place of any key held before. When
    // the call throws, the exception reaches the caller and the helper keeps what it held.
    // REQUIRES: as LoadCommonConfigKey.
    void GenerateCommonConfigKey(const ActorRef& configManager);

    // Drops (and wipes) the held key.
    void ResetCommonConfigKey() { m_key.reset(); }

    // Encrypts under a fresh IV, which it hands back through `iv`, and returns the ciphertext.
    // Throws InvalidStateException "Common config key is missing!" when no key is held or the
    // held key is empty (a value is never stored in clear), and CryptoException when the held
    // key is not 32 bytes or the library fails. `iv` is changed only on success.
    std::string Encrypt(std::string_view plaintext, std::string& iv) const;

    // Encrypts under the given 12-byte IV, or under a fresh one (not returned) when `iv` is
    // empty. Throws as Encrypt, and CryptoException for an IV of another non-zero size.
    std::string EncryptWithIv(std::string_view plaintext, const std::string& iv) const;

    // Decrypts a ciphertext made under the held key and the given IV; nothing is verified.
    // With an empty held key the ciphertext is returned unchanged (values stored in clear by
    // older clients). Throws InvalidStateException "Common config key is missing!" without a
    // key, and CryptoException for an IV that is not 12 bytes (a damaged record).
    std::string Decrypt(std::string_view ciphertext, const std::string& iv) const;

private:
    void CheckUsableKey() const;
    std::string DoEncrypt(std::string_view plaintext, const std::string& iv) const;

    IVGenerator m_ivGenerator;
    AESCipher m_cipher;
    std::unique_ptr<SecureString> m_key;
};

} // namespace Config
