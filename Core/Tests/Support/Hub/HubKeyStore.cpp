#include "Support/Hub/HubKeyStore.h"

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Unicode/ToValidUtf8.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Hub/HubDataStoreIds.h"
#include "Support/Hub/HubUsageStatistics.h"
#include "Support/Hub/HubExternalFilesListing.h"
#include "Support/Hub/HubFaults.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubLocalMetadataProcedure.h"
#include "Support/Hub/HubPathIndex.h"
#include "Support/Hub/HubPrincipalService.h"
#include "Support/MetaStore/StandInHub.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <charconv>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace HubTest {

namespace {

constexpr std::uint64_t StopSeconds = 30;
constexpr const char* EpochKey = "epochs";
constexpr const char* CounterKey = "counters";

std::shared_ptr<LMDBStore> OpenLmdb(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    auto store = std::make_shared<LMDBStore>(std::make_shared<DefaultKeyComparator>());
    store->Open(folder.string(), PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

// The table as text: the last connection, then one "<node> <connection> <epoch>" per node.
std::string EpochText(const HubEpochTable::State& state)
{
    std::ostringstream text;
    text << state.lastConnection;
    for (const auto& [node, chain] : state.chains)
    {
        text << ' ' << node << ' ' << chain.connection << ' ' << chain.epoch;
    }
    return text.str();
}

HubEpochTable::State ParseEpochText(const std::string& text)
{
    std::istringstream stream(text);
    HubEpochTable::State state;
    stream >> state.lastConnection;
    std::uint32_t node = 0;
    HubEpochTable::Chain chain;
    while (stream >> node >> chain.connection >> chain.epoch)
    {
        state.chains[node] = chain;
    }
    if (!stream.eof())
    {
        throw std::runtime_error("the stand-in hub's epoch table is damaged: " + text);
    }
    return state;
}

// The counters as text: "<value> <name length> <name> " each, since a name may hold any byte.
std::string CounterText(const HubCounterTable::Values& values)
{
    std::ostringstream text;
    for (const auto& [name, value] : values)
    {
        text << value << ' ' << name.size() << ' ' << name << ' ';
    }
    return text.str();
}

HubCounterTable::Values ParseCounterText(const std::string& text)
{
    const auto damaged = [&text] {
        return std::runtime_error("the stand-in hub's counters are damaged: " + text);
    };
    std::istringstream stream(text);
    HubCounterTable::Values values;
    std::int64_t value = 0;
    std::size_t size = 0;
    while (stream >> value >> size)
    {
        std::string name(size, '\0');
        if (size > text.size() || stream.get() != ' ' ||
            !stream.read(name.data(), static_cast<std::streamsize>(size)))
        {
            throw damaged();
        }
        values[name] = value;
    }
    if (!stream.eof())
    {
        throw damaged();
    }
    return values;
}

MemRange RangeOf(const std::string& bytes)
{
    return MemRange(bytes.data(), bytes.size());
}

// What the store keeps under `key`; empty when nothing is kept.
std::string KeptText(LMDBStore& store, const std::string& key)
{
    MutableBuffer buffer;
    if (const std::optional<MemRange> kept = store.TryGet(RangeOf(key), &buffer))
    {
        return std::string(kept->GetData(), kept->GetSize());
    }
    return {};
}

} // namespace

HubKeyStore::HubKeyStore(ActorSystem& system, const std::filesystem::path& folder,
                         std::shared_ptr<HubEpochTable> epochs,
                         std::shared_ptr<HubCounterTable> counters,
                         FilespaceVersion filespaceVersion)
    : m_system(system)
{
    if (folder.empty())
    {
        m_keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    }
    else
    {
        auto records = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        std::filesystem::create_directories(folder / "meta");
        records->Open((folder / "meta").string(), PersistentKeyStore::ResourcePolicy::Keep);
        m_keyStore = records;
        m_epochStore = OpenLmdb(folder / "epochs");
        const std::string key = EpochKey;
        HubEpochTable::State state;
        if (const std::string kept = KeptText(*m_epochStore, key); !kept.empty())
        {
            state = ParseEpochText(kept);
        }
        // Every change is committed before the call that made it is answered; a killed process
        // keeps what LMDB committed, which is all a restarted hub needs to fence the same nodes.
        epochs->KeepIn(std::move(state), [store = m_epochStore, key](const auto& changed) {
            const std::string text = EpochText(changed);
            store->Put(RangeOf(key), RangeOf(text));
        });
        // The same for the counters, which hand out the node indices those chains belong to.
        const std::string counterKey = CounterKey;
        counters->KeepIn(ParseCounterText(KeptText(*m_epochStore, counterKey)),
                         [store = m_epochStore, counterKey](const auto& changed) {
                             const std::string text = CounterText(changed);
                             store->Put(RangeOf(counterKey), RangeOf(text));
                         });
    }
    m_hub = std::make_unique<StandInHub>(system, m_keyStore, "KeyStoreHub",
                                         [filespaceVersion](MetaStore& store) {
                                             RegisterDeleteLocalMetadata(store);
                                             RegisterPrincipalProcedures(store);
                                             RegisterPathIndex(store, filespaceVersion);
                                             RegisterLinkedFilesIndex(store, filespaceVersion);
                                             RegisterHubDerivedRecords(store, filespaceVersion);
                                             RegisterListExternalFiles(store);
                                         });
}

void HubKeyStore::BackUpKept(const std::filesystem::path& destination)
{
    if (!m_epochStore)
    {
        throw std::logic_error("a stand-in hub kept in memory has no epochs to back up");
    }
    std::filesystem::create_directories(destination);
    m_epochStore->Backup(boost::filesystem::path(destination.string()));
}

HubKeyStore::~HubKeyStore()
{
    m_phantoms.clear();
    m_system.StopActor(m_hub->GetActor(), StopSeconds);
    m_hub.reset();
    if (auto* persistent = dynamic_cast<PersistentKeyStore*>(m_keyStore.get()))
    {
        persistent->Close();
    }
    if (m_epochStore)
    {
        m_epochStore->Close();
    }
}

std::unique_ptr<AwaitableSyncStoreAdapter> HubKeyStore::Link() const
{
    return m_hub->Link();
}

HubKeyStoreClient& HubKeyStore::Phantom(std::uint32_t node)
{
    const std::lock_guard lock(m_mutex);
    std::unique_ptr<HubKeyStoreClient>& phantom = m_phantoms[node];
    if (!phantom)
    {
        phantom = std::make_unique<HubKeyStoreClient>(m_system, m_hub->Link(), node,
                                                      "Phantom" + std::to_string(node));
    }
    return *phantom;
}

void HubKeyStore::PassGC()
{
    StandInHub& hub = *m_hub;
    AwaitFromOutside(
        m_system, ActorsTest::SendActorTask<StandInHubActor>(hub.GetActor(), [&hub](auto&) {
            hub.Control().startTime = Version(0, hub.Synchronizer().GetHubTime().GetCounter() + 1);
        }));
}

std::string HubKeyStore::Dump(KeySpace space)
{
    StandInHub& hub = *m_hub;
    return AwaitFromOutside(
        m_system, ActorsTest::SendActorTask<StandInHubActor>(hub.GetActor(), [&hub, space](auto&) {
            Poco::JSON::Array records;
            for (auto iterator =
                     hub.Synchronizer().GetIterator(StageQuery(BoxedRange::ForKeySpace(space)));
                 iterator->IsValid(); iterator->MoveNext())
            {
                std::ostringstream key;
                key << iterator->GetKey().GetKey();
                // Text elements carry raw bytes (salts, wrapped keys), which no JSON reader takes.
                Poco::JSON::Object record;
                record.set("key", ToValidUtf8(key.str()));
                record.set("value", ToValidUtf8(iterator->GetValue().ToString()));
                records.add(record);
            }
            Poco::JSON::Object all;
            all.set("space", static_cast<unsigned>(space));
            all.set("records", records);
            std::ostringstream text;
            all.stringify(text);
            return text.str();
        }));
}

HubVersionAnswer::HubVersionAnswer(std::uint16_t keyStack)
    : m_major(ExecutableVersion::current.version.major)
    , m_minor(ExecutableVersion::current.version.minor)
    , m_build(ExecutableVersion::current.version.patch)
    , m_keyStack(keyStack)
{}

std::string HubVersionAnswer::ResultBytes() const
{
    const std::lock_guard lock(m_mutex);
    const Tuple record =
        MakeTuple(MakeTuple(std::uint32_t{m_major}, std::uint32_t{m_minor}, m_build),
                  std::uint32_t{m_keyStack});
    return std::string(record.GetData(), record.GetSize());
}

std::string HubVersionAnswer::RunVersionCommand(std::string_view arguments)
{
    const std::string_view text = TrimmedText(arguments);
    const std::lock_guard lock(m_mutex);
    if (text.empty())
    {
        return "{\"version\":\"" + std::to_string(m_major) + "." + std::to_string(m_minor) + "." +
               std::to_string(m_build) + "\"}";
    }
    const std::size_t first = text.find('.');
    const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos)
    {
        throw HubCommandError("version needs <major>.<minor>.<build>, not '" + std::string(text) +
                              "'");
    }
    const auto major = ParseWholeNumber<std::uint8_t>(text.substr(0, first), "version: major", 0);
    const auto minor = ParseWholeNumber<std::uint8_t>(text.substr(first + 1, second - first - 1),
                                                      "version: minor", 0);
    m_build = ParseWholeNumber<std::uint32_t>(text.substr(second + 1), "version: build", 0);
    m_major = major;
    m_minor = minor;
    return "OK";
}

std::string HubVersionAnswer::RunKeyStackCommand(std::string_view arguments)
{
    const std::string_view text = TrimmedText(arguments);
    const std::lock_guard lock(m_mutex);
    if (text.empty())
    {
        return "{\"keyStack\":" + std::to_string(m_keyStack) + "}";
    }
    m_keyStack = ParseWholeNumber<std::uint16_t>(text, "key-stack: the version", 0);
    return "OK";
}

std::string RunWriteAsCommand(HubKeyStore& store, std::string_view arguments)
{
    const std::string_view text = TrimmedText(arguments);
    const std::size_t nodeEnd = text.find_first_of(" \t");
    const std::string_view rest =
        nodeEnd == std::string_view::npos ? std::string_view() : TrimmedText(text.substr(nodeEnd));
    const std::size_t keyEnd = rest.find_first_of(" \t");
    if (nodeEnd == std::string_view::npos || keyEnd == std::string_view::npos)
    {
        throw HubCommandError("write-as needs a node, a key and a value");
    }
    // Node 0 is the hub itself, which writes nothing as a client.
    const auto node =
        ParseWholeNumber<std::uint32_t>(text.substr(0, nodeEnd), "write-as: the node", 1);
    store.Phantom(node).Write(std::string(rest.substr(0, keyEnd)),
                              std::string(TrimmedText(rest.substr(keyEnd))));
    return "OK";
}

std::string RunGcCommand(HubKeyStore& store, std::string_view arguments)
{
    if (!TrimmedText(arguments).empty())
    {
        throw HubCommandError("gc takes no arguments");
    }
    store.PassGC();
    return "OK";
}

std::string RunDumpCommand(HubKeyStore& store, std::string_view arguments)
{
    const std::string_view text = TrimmedText(arguments);
    const KeySpace space =
        text.empty() ? KeySpaces::App : ParseWholeNumber<KeySpace>(text, "dump: the key space", 1);
    return store.Dump(space);
}

} // namespace HubTest
