#include "ConfigManager/FileSystemConfig.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "KeyStore/Wrappers/ActorTupleKeyStore.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"

#include <string_view>
#include <utility>
#include <vector>

namespace {

// The key space of the legacy configuration records.
constexpr std::uint8_t ConfigKeySpace = 1;

constexpr std::string_view HiddenValue = "***";

} // namespace

FileSystemConfig::FileSystemConfig(const boost::uuids::uuid& filespaceId, ActorRef keyStore,
                                   KeyStackVersion keyStackVersion)
    : Logger("FileSystemConfig")
    , m_filespaceId(filespaceId)
    , m_keyStackVersion(keyStackVersion)
{
    if (keyStore)
    {
        m_keyStore = std::make_unique<SharedKeyStore>(std::move(keyStore), 0);
    }
    // An unset version is resolved when the codec is first needed: a record of V0 refuses every
    // name before it reads or writes a value, and the filespace version may not be known yet.
    if (m_keyStackVersion != KeyStackVersion::V0)
    {
        Codec();
    }
}

FileSystemConfig::~FileSystemConfig() = default;

Tuple FileSystemConfig::MakeKey(const boost::uuids::uuid& filespaceId, const std::string& name)
{
    return MakeTuple(ConfigKeySpace, filespaceId, name);
}

Tuple FileSystemConfig::MakeConfigKey(const std::string& name) const
{
    if (!IsConfigKeyAllowed(name))
    {
        THROW_EXCEPTION(InvalidArgumentException(name),
                        "Legacy filespace configuration settings not allowed after filespace "
                        "version V4!");
    }
    return MakeKey(m_filespaceId, name);
}

bool FileSystemConfig::IsConfigKeyAllowed(const std::string&) const
{
    return m_keyStackVersion == KeyStackVersion::V1;
}

bool FileSystemConfig::TryGetParameter(const std::string& name, std::string& out,
                                       const HiddenNames& hidden)
{
    const Tuple key = MakeConfigKey(name);
    return ReadFirst(key, MakePrefixRangeQuery(key), [&](const ConstTuple& value) {
        Codec().ParseStringValue(value, out);
        return hidden.count(name) != 0 ? std::string(HiddenValue) : out;
    });
}

void FileSystemConfig::StoreNumbers(const std::map<std::string, std::uint64_t>& numbers,
                                    const std::set<std::string>& deletions)
{
    Store(numbers, deletions, {}, [this](std::uint64_t number) {
        return std::make_pair(Codec().MakeUint64Value(number), std::to_string(number));
    });
}

void FileSystemConfig::StoreTexts(const std::map<std::string, std::string>& texts,
                                  const std::set<std::string>& deletions, const HiddenNames& hidden)
{
    Store(texts, deletions, hidden, [this](const std::string& text) {
        return std::make_pair(Codec().MakeStringValue(text), text);
    });
}

bool FileSystemConfig::GetNumber(const std::string& name, std::uint64_t& out)
{
    const Tuple key = MakeConfigKey(name);
    return ReadFirst(key, MakeSingleKeyQuery(key), [&](const ConstTuple& value) {
        Codec().ParseUint64Value(value, out);
        return std::to_string(out);
    });
}

bool FileSystemConfig::GetText(const std::string& name, std::string& out, const HiddenNames& hidden)
{
    const Tuple key = MakeConfigKey(name);
    return ReadFirst(key, MakeSingleKeyQuery(key), [&](const ConstTuple& value) {
        Codec().ParseStringValue(value, out);
        return hidden.count(name) != 0 ? std::string(HiddenValue) : out;
    });
}

template <typename Value, typename Encode>
void FileSystemConfig::Store(const std::map<std::string, Value>& values,
                             const std::set<std::string>& deletions, const HiddenNames& hidden,
                             Encode encode)
{
    // Every key and value is made before the batch: a refused name or value leaves nothing
    // half-written behind.
    std::vector<std::pair<Tuple, Tuple>> puts;
    puts.reserve(values.size());
    for (const auto& [name, value] : values)
    {
        Tuple key = MakeConfigKey(name);
        auto [encoded, logged] = encode(value);
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Storing parameter in fs config key-value store: '",
                key.ToString(), "' == '",
                hidden.count(name) != 0 ? std::string(HiddenValue) : logged, "'");
        }
        puts.emplace_back(std::move(key), std::move(encoded));
    }
    std::vector<Tuple> deletes;
    deletes.reserve(deletions.size());
    for (const auto& name : deletions)
    {
        Tuple key = MakeConfigKey(name);
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Deleting parameter in fs config key-value store: '",
                key.ToString(), "'");
        }
        deletes.push_back(std::move(key));
    }
    if (puts.empty() && deletes.empty())
    {
        return;
    }
    const std::shared_ptr<TupleWriteBatch> batch = KeyStore().CreateWriteBatch();
    for (const auto& [key, value] : puts)
    {
        batch->Put(key, value);
    }
    for (const auto& key : deletes)
    {
        batch->Delete(key);
    }
    KeyStore().Commit(batch);
}

template <typename Decode>
bool FileSystemConfig::ReadFirst(const Tuple& key, const KeyRangeQuery& query, Decode decode)
{
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Retrieving required parameter from fs config key-value store: '",
            key.ToString(), "'");
    }
    // Owned here, so that it is released on every path, a failing decode included.
    const std::unique_ptr<TupleIterator> iterator = KeyStore().GetIterator(query);
    if (!iterator->IsValid())
    {
        return false;
    }
    const std::string logged = decode(iterator->GetValue());
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Retrieved value: '", logged, "'");
    }
    return true;
}

FileSystemConfig::SharedKeyStore& FileSystemConfig::KeyStore() const
{
    if (!m_keyStore)
    {
        THROW_EXCEPTION(InvalidStateException("The legacy configuration record has no key store."));
    }
    return *m_keyStore;
}

const BasicTypesKvHelperBase& FileSystemConfig::Codec()
{
    if (!m_codec)
    {
        // A copy: the record keeps its own version, resolved or not.
        KeyStackVersion codecVersion = m_keyStackVersion;
        m_codec = CreateBasicTypesKvHelper(codecVersion);
    }
    return *m_codec;
}
