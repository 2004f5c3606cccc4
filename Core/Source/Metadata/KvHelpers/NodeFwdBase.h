#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

// What a forward value is built from: views that the caller keeps alive for the call. An empty
// linkTarget means none. Layouts without a link id ignore it; the version-4 layout also ignores
// the backward keys.
struct FwdValueParams
{
    // The link id is the entry id.
    FwdValueParams(const MemRange& encryptedName, const FileId& entryId, std::uint8_t type,
                   const MemRange& cryptoKey, const std::optional<MemRange>& bwdCryptoKey,
                   const MemRange& bwdChainKey, const MemRange& linkTarget, bool shared)
        : FwdValueParams(encryptedName, entryId, entryId, type, cryptoKey, bwdCryptoKey,
                         bwdChainKey, linkTarget, shared)
    {}

    FwdValueParams(const MemRange& encryptedName, const LinkId& linkId, const FileId& entryId,
                   std::uint8_t type, const MemRange& cryptoKey,
                   const std::optional<MemRange>& bwdCryptoKey, const MemRange& bwdChainKey,
                   const MemRange& linkTarget, bool shared)
        : encryptedName(encryptedName)
        , entryId(entryId)
        , type(type)
        , linkTarget(linkTarget)
        , shared(shared)
        , cryptoKey(cryptoKey)
        , bwdCryptoKey(bwdCryptoKey)
        , bwdChainKey(bwdChainKey)
        , linkId(linkId)
    {}

    MemRange encryptedName;
    FileId entryId;
    std::uint8_t type;
    MemRange linkTarget;
    bool shared;
    MemRange cryptoKey;
    std::optional<MemRange> bwdCryptoKey;
    MemRange bwdChainKey;
    LinkId linkId;
};

// Where the name, ids, type, link target and shared flag of a parsed forward value go; a null
// pointer means the field is not wanted.
struct FwdEntryFields
{
    FwdEntryFields(BasicMutableBuffer* encryptedName, LinkId* linkId, FileId* entryId,
                   std::uint8_t* type, BasicMutableBuffer* linkTarget, bool* shared)
        : encryptedName(encryptedName)
        , linkId(linkId)
        , entryId(entryId)
        , type(type)
        , linkTarget(linkTarget)
        , shared(shared)
    {}

    BasicMutableBuffer* encryptedName;
    LinkId* linkId;
    FileId* entryId;
    std::uint8_t* type;
    BasicMutableBuffer* linkTarget;
    bool* shared;
};

// The same with the key material; the link id output starts null.
struct FwdEntryCryptoFields : FwdEntryFields
{
    FwdEntryCryptoFields(BasicMutableBuffer* encryptedName, FileId* entryId, std::uint8_t* type,
                         BasicMutableBuffer* cryptoKey, std::optional<MutableBuffer>* bwdCryptoKey,
                         BasicMutableBuffer* bwdChainKey, BasicMutableBuffer* linkTarget,
                         bool* shared)
        : FwdEntryFields(encryptedName, nullptr, entryId, type, linkTarget, shared)
        , cryptoKey(cryptoKey)
        , bwdCryptoKey(bwdCryptoKey)
        , bwdChainKey(bwdChainKey)
    {}

    BasicMutableBuffer* cryptoKey;
    std::optional<MutableBuffer>* bwdCryptoKey;
    BasicMutableBuffer* bwdChainKey;
};

namespace V10 {
struct FwdValueParams : ::FwdValueParams
{
    FwdValueParams(const MemRange& encryptedName, const FileId& entryId, std::uint8_t type,
                   const MemRange& cryptoKey, const std::optional<MemRange>& bwdCryptoKey,
                   const MemRange& bwdChainKey, const MemRange& linkTarget, bool shared)
        : ::FwdValueParams(encryptedName, entryId, type, cryptoKey, bwdCryptoKey, bwdChainKey,
                           linkTarget, shared)
    {}
};
} // namespace V10

namespace V4 {
struct FwdValueParams : ::FwdValueParams
{
    FwdValueParams(const MemRange& encryptedName, const FileId& entryId, std::uint8_t type,
                   const MemRange& cryptoKey, const MemRange& linkTarget, bool shared)
        : ::FwdValueParams(encryptedName, entryId, type, cryptoKey, std::nullopt, MemRange(),
                           linkTarget, shared)
    {}
};

// The key-material outputs of the version-4 layout: the entry's crypto key only.
struct FwdEntryCryptoFields : ::FwdEntryCryptoFields
{
    FwdEntryCryptoFields(BasicMutableBuffer* encryptedName, FileId* entryId, std::uint8_t* type,
                         BasicMutableBuffer* cryptoKey, BasicMutableBuffer* linkTarget,
                         bool* shared)
        : ::FwdEntryCryptoFields(encryptedName, entryId, type, cryptoKey, nullptr, nullptr,
                                 linkTarget, shared)
    {}
};
} // namespace V4

// Forward records (2, parent FileId, 40, bytes name key): the entries of a directory. The key
// operations are static; the value layouts are the derived classes'. Each forward helper owns the
// backward helper of its layout, with which it builds the backward record of a forward record
// (the metadata store's path index). Stateless otherwise.
class NodeKvHelper::FwdBase
{
public:
    virtual ~FwdBase();

    // Element 0 is 2 and element 2 is 40; false for a key shorter than three elements.
    static bool IsFwdKey(const ConstTuple& key);
    static Tuple MakeDirPrefix(const FileId& parent);
    static Tuple MakeKey(const FileId& parent, const MemRange& nameKey);
    // Every entry of the directory.
    static TupleRange MakeDirEntriesRange(const FileId& parent);
    // The one forward key.
    static TupleRange MakeEntryRange(const FileId& parent, const MemRange& nameKey);
    // Parent (element 1) and name-key bytes (element 3) into the outputs that are not null.
    // Throws std::out_of_range when the key lacks a wanted element.
    static void ParseKey(const ConstTuple& key, FileId* parent, BasicMutableBuffer* nameKey);
    static FileId GetParentId(const ConstTuple& key);
    static std::uint8_t GetRecordKind(const ConstTuple& key);
    // The first 8 bytes of the name key (element 3). Throws KeyValueParseException when the name
    // key is shorter, std::out_of_range when the key has no element 3.
    static std::string GetNameKey(const ConstTuple& key);
    // The first 8 bytes of a name key held in memory. Throws KeyValueParseException when the
    // range is shorter.
    static std::string NameKeyToString(const MemRange& nameKey);
    static std::string MemRangeToString(const MemRange& bytes);

    // The backward record of a forward record: its key (2, link id, 30, parent, first 8 bytes of
    // the name key) and an empty value; two empty tuples for any other key. Throws
    // KeyValueParseException for a name key shorter than 8 bytes and std::out_of_range when the
    // value lacks the ids.
    KeyValue MakeBwdKeyFromFwd(const ConstKeyValue& record) const;

    virtual Tuple MakeValue(const FwdValueParams& params) const = 0;
    // The shared flag. Throws std::out_of_range when the value lacks it.
    virtual bool IsShared(const ConstTuple& value) const = 0;
    // Fill the wanted outputs in one walk, stepping over unwanted elements without decoding them.
    // Throw std::out_of_range when the value has fewer elements than the last wanted field; the
    // outputs filled before stay filled.
    virtual void ParseValue(const ConstTuple& value, const FwdEntryCryptoFields& fields) const = 0;
    virtual void ParseValue(const ConstTuple& value, const FwdEntryFields& fields) const = 0;
    // The path index: the backward record of a forward record, built with the owned backward
    // helper, or two empty tuples for any other key. A forward record too malformed to index (a
    // short value, a short name key) gets no backward record and a warning in the log, so that
    // one bad record from a peer does not fail the whole commit or synchronisation.
    virtual KeyValue MakeBwdKeyValue(const ConstKeyValue& record) const;
    // Replaces the shared flag in place and returns the same tuple.
    virtual Tuple& SetShared(Tuple& value, bool shared) const = 0;
    // The ids of a forward value. Layouts with one id report it as both. Throw std::out_of_range
    // when the value lacks them.
    virtual LinkId GetLinkId(const ConstTuple& value) const;
    virtual FileId GetEntryId(const ConstTuple& value) const;

    const BwdBase& GetBwdHelper() const { return *bwd; }

protected:
    explicit FwdBase(std::unique_ptr<BwdBase> bwd);

private:
    static void LogUnindexedRecord(const ConstKeyValue& record, const std::exception& error);

    std::unique_ptr<BwdBase> bwd;
};
