#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <cstdint>
#include <optional>

// What a backward value is built from: views that the caller keeps alive for the call. Layouts
// without backward crypto key and chain key ignore those two fields.
struct BwdValueParams
{
    BwdValueParams(const MemRange& encryptedName, std::uint8_t type, const MemRange& cryptoKey,
                   const std::optional<MemRange>& bwdCryptoKey, const MemRange& bwdChainKey)
        : encryptedName(encryptedName)
        , type(type)
        , cryptoKey(cryptoKey)
        , bwdCryptoKey(bwdCryptoKey)
        , bwdChainKey(bwdChainKey)
    {}

    MemRange encryptedName;
    std::uint8_t type;
    MemRange cryptoKey;
    std::optional<MemRange> bwdCryptoKey;
    MemRange bwdChainKey;
};

// Where a parsed backward value goes; a null pointer means the field is not wanted.
struct BwdValueFields
{
    BwdValueFields(BasicMutableBuffer* encryptedName, std::uint8_t* type,
                   BasicMutableBuffer* cryptoKey, std::optional<MutableBuffer>* bwdCryptoKey,
                   BasicMutableBuffer* bwdChainKey)
        : encryptedName(encryptedName)
        , type(type)
        , cryptoKey(cryptoKey)
        , bwdCryptoKey(bwdCryptoKey)
        , bwdChainKey(bwdChainKey)
    {}

    BasicMutableBuffer* encryptedName;
    std::uint8_t* type;
    BasicMutableBuffer* cryptoKey;
    std::optional<MutableBuffer>* bwdCryptoKey;
    BasicMutableBuffer* bwdChainKey;
};

namespace V4 {
struct BwdValueParams
{
    BwdValueParams(const MemRange& encryptedName, const MemRange& cryptoKey, std::uint8_t type)
        : encryptedName(encryptedName)
        , type(type)
        , cryptoKey(cryptoKey)
    {}

    MemRange encryptedName;
    std::uint8_t type;
    MemRange cryptoKey;
};

// The version-4 type is read only through GetType.
struct BwdValueFields
{
    BwdValueFields(BasicMutableBuffer* encryptedName, BasicMutableBuffer* cryptoKey)
        : encryptedName(encryptedName)
        , cryptoKey(cryptoKey)
    {}

    BasicMutableBuffer* encryptedName;
    BasicMutableBuffer* cryptoKey;
};
} // namespace V4

// Backward records (2, link id, 30, parent FileId, bytes: the first 8 bytes of the name key):
// from an entry to its parent, its name and its keys. The metadata store derives them from the
// forward records through the path index. Stateless; the layouts of the value are the derived
// classes'.
class NodeKvHelper::BwdBase
{
public:
    virtual ~BwdBase() = default;

    // Element 0 is 2 and element 2 is 30; false for a key shorter than three elements.
    static bool IsBwdKey(const ConstTuple& key);
    // Link id (element 1), parent (element 3) and name-key bytes (element 4) into the outputs
    // that are not null. Throws std::out_of_range when the key lacks a wanted element.
    static void ParseKey(const ConstTuple& key, FileId* parent, FileId* linkId,
                         BasicMutableBuffer* nameKey);
    static FileId GetParentId(const ConstTuple& key);
    // A copy of the encrypted name, element 0 of a backward value.
    static MutableBuffer GetEncryptedName(const ConstTuple& value);
    // Every backward record of the link.
    static TupleRange MakeBwdRange(const LinkId& linkId);

    // The value of the layout. Layouts without backward keys ignore those fields.
    virtual Tuple MakeValue(const BwdValueParams& params) const = 0;
    // Fills the wanted outputs in one walk. Throws std::out_of_range when the value has fewer
    // elements than the last wanted field; the outputs filled before stay filled.
    virtual void ParseValue(const ConstTuple& value, const BwdValueFields& fields) const = 0;
    // The entry type byte. Throws std::out_of_range when the value lacks it.
    virtual std::uint8_t GetType(const ConstTuple& value) const = 0;
};
