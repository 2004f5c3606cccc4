#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class BasicTypesKvHelperBase;
template <typename Wait>
class ActorTupleKeyStore;
namespace TupleKeyStoreWait {
struct SuspendOrBlock;
} // namespace TupleKeyStoreWait

// The legacy filespace configuration record ("fs config key-value store"): the configuration
// parameters that filespaces of key-stack version 1 (filespace versions below V4) keep as plain
// entries of the filespace's shared key store, one entry per name, keyed (uint8 1, filespace id,
// name). Every other key-stack version refuses such keys. Values are held in the codec of the
// key stack (raw bytes on key stack 1).
//
// Belongs to the actor that made it (the configuration manager or the user session): each store
// call suspends that actor's fiber until the store answers, or blocks a thread outside actors.
// Nothing is locked.
class FileSystemConfig : public Logger
{
public:
    // Values of these names print as "***" in the log lines: credentials and keys.
    using HiddenNames = std::set<std::string>;

    // Reaches the filespace's shared key store through `keyStore`, at message priority 0; an
    // empty reference makes a record that only makes keys, whose reads and writes throw
    // InvalidStateException. An unset (V0) key-stack version is resolved, for the choice of the
    // codec only, from the process's filespace version when the codec is first needed; the
    // record itself keeps V0 and refuses every name.
    FileSystemConfig(const boost::uuids::uuid& filespaceId, ActorRef keyStore,
                     KeyStackVersion keyStackVersion);
    virtual ~FileSystemConfig();

    FileSystemConfig(const FileSystemConfig&) = delete;
    FileSystemConfig& operator=(const FileSystemConfig&) = delete;

    // The key of a parameter: (uint8 1, the filespace id as a UUID element, the name as given,
    // letter case kept), whatever the key-stack version.
    static Tuple MakeKey(const boost::uuids::uuid& filespaceId, const std::string& name);

    // MakeKey with this record's filespace id. Throws InvalidArgumentException whose message is
    // the name, with the additional text "Legacy filespace configuration settings not allowed
    // after filespace version V4!", when IsConfigKeyAllowed does not hold.
    Tuple MakeConfigKey(const std::string& name) const;

    // True exactly when the record's key-stack version is 1, whatever the name.
    bool IsConfigKeyAllowed(const std::string& name) const;

    // Reads the first entry whose key begins with the parameter's key, as text, into `out`.
    // Returns false and leaves `out` unchanged when there is none. Throws as MakeConfigKey, and
    // what the store and the codec throw.
    bool TryGetParameter(const std::string& name, std::string& out, const HiddenNames& hidden = {});

    // One write batch, committed once: puts of the values in name order, then deletes of the
    // deletions; nothing to write commits nothing. Nothing is written when a name is refused
    // (MakeConfigKey) or a value cannot be encoded. Throws what MakeConfigKey, the codec and the
    // store throw.
    void StoreNumbers(const std::map<std::string, std::uint64_t>& numbers,
                      const std::set<std::string>& deletions);
    void StoreTexts(const std::map<std::string, std::string>& texts,
                    const std::set<std::string>& deletions, const HiddenNames& hidden = {});

    // Point reads of one parameter. Return false and leave `out` unchanged when the key does not
    // exist. Throw as MakeConfigKey, and what the store and the codec throw.
    bool GetNumber(const std::string& name, std::uint64_t& out);
    bool GetText(const std::string& name, std::string& out, const HiddenNames& hidden = {});

    KeyStackVersion GetKeyStackVersion() const { return m_keyStackVersion; }

private:
    template <typename Value, typename Encode>
    void Store(const std::map<std::string, Value>& values, const std::set<std::string>& deletions,
               const HiddenNames& hidden, Encode encode);

    // Reads the first entry of the query; `decode` turns its value into the logged text.
    template <typename Decode>
    bool ReadFirst(const Tuple& key, const KeyRangeQuery& query, Decode decode);

    const BasicTypesKvHelperBase& Codec();
    // The tuple-store half of SmartAwaitTupleKeyStore: the record runs no stored procedures, whose
    // half needs the metadata store, which lies above the configuration manager.
    using SharedKeyStore = ActorTupleKeyStore<TupleKeyStoreWait::SuspendOrBlock>;

    SharedKeyStore& KeyStore() const;

    boost::uuids::uuid m_filespaceId;
    KeyStackVersion m_keyStackVersion;
    std::unique_ptr<SharedKeyStore> m_keyStore;
    std::unique_ptr<BasicTypesKvHelperBase> m_codec;
};
