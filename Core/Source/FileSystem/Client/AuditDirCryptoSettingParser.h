#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/Setting.h"

#include <memory>
#include <optional>

// The key material of the audit directory, as kept in the setting "FileSystem.AuditDirCryptoKey":
// up to filespace version 4 the blob is one key; from version 6 on it is a 32-byte key followed
// by a second key. Parsers are stateless and may be used from any thread.

struct AuditDirCryptoKeys
{
    SecureString key;
    // Present when the blob's format has a second key (it may then be empty).
    std::optional<SecureString> secondKey;
};

class AuditDirCryptoSettingParserBase
{
public:
    virtual ~AuditDirCryptoSettingParserBase() = default;

    // The keys of the setting's text value. Checks neither key lengths nor content. Throws
    // std::runtime_error when the value is not text, and what the format's parser says below.
    virtual AuditDirCryptoKeys Parse(const Config::Setting& setting) const = 0;
};

// From version 6 on: an empty blob is no key at all; otherwise the first 32 bytes are the key
// and up to 32 bytes after them the second key (present, empty for a blob of exactly 32 bytes).
// Bytes beyond 64 are ignored. Throws std::out_of_range for a non-empty blob shorter than 32
// bytes.
class AuditDirCryptoSettingParser : public AuditDirCryptoSettingParserBase
{
public:
    AuditDirCryptoKeys Parse(const Config::Setting& setting) const override;
};

namespace V4 {

// Up to version 4: the whole blob is the key; there is no second key.
class AuditDirCryptoSettingParser : public AuditDirCryptoSettingParserBase
{
public:
    AuditDirCryptoKeys Parse(const Config::Setting& setting) const override;
};

} // namespace V4

// The parser of the filespace version's format: V4's for version 4 and below, else the current
// one.
std::unique_ptr<AuditDirCryptoSettingParserBase>
CreateAuditDirCryptoSettingParser(FilespaceVersion version);
