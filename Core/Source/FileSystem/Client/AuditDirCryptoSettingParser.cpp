/*
 * Turns the stored audit key blob into one or two keys, with the format picked by filespace
 * version. Both parsers read the value through ReadBlob, which checks its type but not its length.
 */
#include "FileSystem/Client/AuditDirCryptoSettingParser.h"

#include <stdexcept>

namespace AuditDirCryptoSettingParserLocal {

constexpr std::size_t KeySize = 32;

// The blob's bytes go straight into key storage that is wiped when released; no plain copy of
// the key is made on the way.
SecureString ReadBlob(const Config::Setting& setting)
{
    const TupleElement value = setting.GetValue();
    if (value.GetType() != TupleElementType::Text && value.GetType() != TupleElementType::Bytes)
    {
        throw std::runtime_error("The audit directory key setting does not hold a blob");
    }
    return SecureString(value.GetPointer(), value.GetWord());
}

} // namespace AuditDirCryptoSettingParserLocal

AuditDirCryptoKeys AuditDirCryptoSettingParser::Parse(const Config::Setting& setting) const
{
    using AuditDirCryptoSettingParserLocal::KeySize;
    const SecureString blob = AuditDirCryptoSettingParserLocal::ReadBlob(setting);
    AuditDirCryptoKeys keys;
    // Here secondKey stays unset, unlike for a 32-byte blob, where it is set but empty.
    if (blob.empty())
    {
        return keys;
    }
    if (blob.size() < KeySize)
    {
        throw std::out_of_range("The audit directory key is shorter than one key");
    }
    keys.key.assign(blob, 0, KeySize);
    keys.secondKey.emplace();
    // Copying stops at the blob's end: 64 bytes give a second key of 32, 40 bytes give one of 8.
    // At exactly 32 the start equals the size, which is still a valid position.
    keys.secondKey->assign(blob, KeySize, KeySize);
    return keys;
}

namespace V4 {

AuditDirCryptoKeys AuditDirCryptoSettingParser::Parse(const Config::Setting& setting) const
{
    // An empty blob yields an empty key here without an exception.
    AuditDirCryptoKeys keys;
    keys.key = AuditDirCryptoSettingParserLocal::ReadBlob(setting);
    return keys;
}

} // namespace V4

std::unique_ptr<AuditDirCryptoSettingParserBase>
CreateAuditDirCryptoSettingParser(FilespaceVersion version)
{
    // Version 5 already gets the two-key parser.
    if (version <= FilespaceVersion::V4)
    {
        return std::make_unique<V4::AuditDirCryptoSettingParser>();
    }
    return std::make_unique<::AuditDirCryptoSettingParser>();
}
