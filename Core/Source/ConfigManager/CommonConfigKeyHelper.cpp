/*
 * Obtains the common config key and encrypts and decrypts setting values with it. The key arrives
 * by being set directly, loaded through the configuration manager or newly generated and stored
 * there; until then the cipher methods throw. Temporary copies made here on the way are
 * overwritten once they have served. Encrypting demands a non-empty key, whereas decrypting also
 * accepts an empty one and then passes the data through.
 */
#include "ConfigManager/CommonConfigKeyHelper.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/WipeMemory.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingName.h"

#include <utility>

namespace Config {

namespace {

// Overwrites the value bytes of a setting that held key material.
// REQUIRES: the setting holds a value.
void WipeSettingValue(Setting& setting)
{
    const TupleElement value = setting.GetValue();
    const MemRange bytes = value.AsMemRange();
    if (!bytes.IsEmpty())
    {
        WipeMemory(const_cast<char*>(bytes.GetBegin()), bytes.GetSize());
    }
}

} // namespace

void CommonConfigKeyHelper::CheckCommonConfigKey() const
{
    if (!m_key)
    {
        THROW_EXCEPTION(InvalidStateException("Common config key is missing!"));
    }
}

void CommonConfigKeyHelper::SetCommonConfigKey(const SecureString& key)
{
    auto& logger = GetDefaultLogger();
    logger.Log(LogLevel::Notice, "Setting common config key");
    if (!m_key)
    {
        m_key = std::make_unique<SecureString>(key);
        return;
    }
    logger.Log(LogLevel::Warning, "Common config key already exists");
    // Setting the same key twice is harmless, so repeated loads need no check by the caller; only
    // different bytes go on to the error.
    if (*m_key == key)
    {
        return;
    }
    logger.Log(LogLevel::Error, "Cannot change common config key!");
    THROW_EXCEPTION(InvalidArgumentException("Unexpected change of existing common config key"));
}

bool CommonConfigKeyHelper::LoadCommonConfigKey(const ActorRef& configManager)
{
    if (m_key)
    {
        return true;
    }
    Setting setting;
    // The manager fills the local `setting` through the pointer, which stays valid because this
    // fiber waits here until the call has ended.
    const bool found = Actor::AwaitCallAtCurrentPriority(
        configManager, &ConfigManagerBase::GetSetting, std::string(BootstrapSection),
        std::string(CommonConfigKeyName), ConfigManagerBase::GetSettingScope::Global, &setting);
    if (!found)
    {
        GetDefaultLogger().Log(LogLevel::Warning, "Failed to load common config key");
        return false;
    }
    const MemRange bytes = setting.GetValue().AsMemRange();
    const SecureString key(bytes.GetBegin(), bytes.GetSize());
    // The wipe comes after the bytes were copied into `key` and before SetCommonConfigKey, which
    // can throw. If another key came to be held while the call was suspended, that method compares
    // the two instead of overwriting.
    WipeSettingValue(setting);
    SetCommonConfigKey(key);
    GetDefaultLogger().Log(LogLevel::Info, "Loaded common config key");
    return true;
}

void CommonConfigKeyHelper::GenerateCommonConfigKey(const ActorRef& configManager)
{
    // The new key stays in a local until the manager has stored it, so a failed call cannot leave
    // the helper encrypting under a key that nobody can load again.
    auto key = std::make_unique<SecureString>(AESCipher::GenerateKey());
    std::string keyText(key->data(), key->size());
    SettingList settings{
        Setting(JoinSettingName(BootstrapSection, CommonConfigKeyName), keyText),
        Setting(JoinSettingName(BootstrapSection, ServerCommonConfigKeyName), keyText)};
    // The settings have to be built before this point, since the text is gone afterwards.
    WipeMemory(keyText.data(), keyText.size());
    try
    {
        Actor::AwaitCallAtCurrentPriority(configManager, &ConfigManagerBase::SetGlobalConfig,
                                          settings, ConfigManagerBase::CallerKind::Internal);
    }
    catch (...)
    {
        // Key material is overwritten on the failure path too, whatever was thrown; the bare
        // rethrow keeps the original exception.
        for (auto& setting : settings)
        {
            WipeSettingValue(setting);
        }
        throw;
    }
    for (auto& setting : settings)
    {
        WipeSettingValue(setting);
    }
    // Assigned directly because SetCommonConfigKey would refuse to replace a different key.
    m_key = std::move(key);
}

void CommonConfigKeyHelper::CheckUsableKey() const
{
    CheckCommonConfigKey();
    // An empty key would store the value in clear; refuse as if there were no key.
    if (m_key->empty())
    {
        THROW_EXCEPTION(InvalidStateException("Common config key is missing!"), "empty key");
    }
}

std::string CommonConfigKeyHelper::DoEncrypt(std::string_view plaintext,
                                             const std::string& iv) const
{
    // The output is sized up front: GCM adds no padding, so 5 bytes of plaintext give 5 bytes of
    // ciphertext.
    std::string ciphertext(plaintext.size(), '\0');
    BasicMutableBuffer output(ciphertext.data(), ciphertext.size());
    // The tag is dropped: the stored (ciphertext, IV) layout has no place for it.
    m_cipher.Encrypt(Buffer(plaintext.data(), plaintext.size()), &output, *m_key, iv);
    return ciphertext;
}

std::string CommonConfigKeyHelper::Encrypt(std::string_view plaintext, std::string& iv) const
{
    CheckUsableKey();
    // The IV is kept in a local so that the caller's `iv` stays untouched when encryption throws.
    std::string freshIv = m_ivGenerator.Generate();
    std::string ciphertext = DoEncrypt(plaintext, freshIv);
    iv = std::move(freshIv);
    return ciphertext;
}

std::string CommonConfigKeyHelper::EncryptWithIv(std::string_view plaintext,
                                                 const std::string& iv) const
{
    CheckUsableKey();
    // GCM needs a distinct IV for each different message under one key, so a given IV should be
    // repeated only with the same plaintext.
    return DoEncrypt(plaintext, iv.empty() ? m_ivGenerator.Generate() : iv);
}

std::string CommonConfigKeyHelper::Decrypt(std::string_view ciphertext, const std::string& iv) const
{
    // CheckUsableKey would be wrong here: it rejects the empty key that the next branch has to let
    // through.
    CheckCommonConfigKey();
    if (m_key->empty())
    {
        return std::string(ciphertext);
    }
    std::string plaintext(ciphertext.size(), '\0');
    BasicMutableBuffer output(plaintext.data(), plaintext.size());
    // Stored setting values keep no tag.
    m_cipher.DecryptTagless(Buffer(ciphertext.data(), ciphertext.size()), &output, *m_key, iv);
    return plaintext;
}

} // namespace Config
