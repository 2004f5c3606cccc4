/*
 * Turns the calls of the Python layer into blocking queries to actors and into reads and writes
 * through a tuple key store proxy that the base class shares. A listing packs its arguments and
 * cursor into tuples, and checks the error element of the answer before it decodes the files and
 * the next cursor. The constructors here do not check for a null actor system or an empty lock
 * reference; it shows only in the calls that need one. Locking and unlocking build the same owner
 * and range, which is what pairs them.
 */
#include "Zelto/Python/zeltorane/PythonDataStoresManager.h"

#include "Actors/ActorSystem.h"
#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/SyncStore.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Zelto/Python/zeltorane/TupleKeyStoreActorProxy.h"

#include <string>
#include <utility>

namespace {

constexpr MessagePriority QueryPriority = 0;
constexpr MessagePriority LockPriority = 5;

// Element 2 of the procedure's answer: empty on success, else the hub's reason, passed on
// unchanged. Only the lower-case words mark a missing data store: the hub's other texts that
// merely start a sentence with "Does not exist" are other failures.
void HandleErrors(const ConstTuple& answer)
{
    const TupleElement error = answer.Get(2);
    const MemRange text = error.AsMemRange();
    // Copied by length, so the text needs no terminating zero; for an empty element the begin
    // pointer is not used at all.
    const std::string message =
        text.GetSize() == 0 ? std::string() : std::string(text.GetBegin(), text.GetSize());
    if (message.empty())
    {
        return;
    }
    if (message.find("does not exist") != std::string::npos)
    {
        THROW_EXCEPTION(DataStoreNotFoundException(message));
    }
    THROW_EXCEPTION(DataStoresException(message));
}

// Where the procedure goes on: nothing, (key id) or (key id, file id).
Tuple EncodeCursor(const std::optional<CursorState>& cursor)
{
    if (!cursor)
    {
        return Tuple();
    }
    if (!cursor->file)
    {
        return MakeTuple(cursor->keyId);
    }
    return MakeTuple(cursor->keyId, *cursor->file);
}

std::optional<CursorState> DecodeCursor(const ConstTuple& cursor)
{
    // Passing this empty result back to GetLinkedFilesByName would encode an empty tuple again,
    // the same as a first call, so a paging loop has to stop on it.
    if (cursor.GetSize() == 0)
    {
        return std::nullopt;
    }
    CursorState state;
    state.keyId = cursor.Get(0).AsUuid();
    // A single element and a pair whose second element is Empty both give a key id without a file;
    // EncodeCursor sends either back as the single element.
    if (cursor.Count() >= 2)
    {
        const TupleElement file = cursor.Get(1);
        if (file.GetType() != TupleElementType::Empty)
        {
            state.file = file.AsFileId();
        }
    }
    return state;
}

// A nested tuple travels as the bytes of one element; this reads those bytes as a tuple of its
// own.
ConstTuple SubTuple(const TupleElement& element)
{
    return ConstTuple(element.AsMemRange());
}

} // namespace

PythonDataStoresManager::PythonDataStoresManager(ActorSystem* actorSystem, NodeId nodeId,
                                                 ActorRef keyRangeLocking,
                                                 std::chrono::milliseconds readLimit)
    : PythonDataStoresManager(std::make_unique<TupleKeyStoreActorProxy>(actorSystem, readLimit),
                              actorSystem, nodeId, std::move(keyRangeLocking))
{}

// The base takes its reference before the pointer moves into keyStore; the move changes the owner,
// not the object's address, so the reference stays valid. On destruction keyStore goes before the
// base, whose destructor must therefore not use the store.
PythonDataStoresManager::PythonDataStoresManager(std::unique_ptr<TupleKeyStoreActorProxy> proxy,
                                                 ActorSystem* actorSystem, NodeId nodeId,
                                                 ActorRef keyRangeLocking)
    : CommonDataStoresManager(*proxy)
    , keyStore(std::move(proxy))
    , actorSystem(actorSystem)
    , nodeId(nodeId)
    , keyRangeLocking(std::move(keyRangeLocking))
{}

// Defined here because the header only forward-declares TupleKeyStoreActorProxy, and the
// unique_ptr needs the complete type to delete it.
PythonDataStoresManager::~PythonDataStoresManager() = default;

std::vector<FileId> PythonDataStoresManager::GetLinkedFilesById(const DataStoreKeyId&,
                                                                std::optional<std::uint32_t>) const
{
    THROW_EXCEPTION(DataStoresException("GetLinkedFilesById is not supported on the client"));
}

ActorRef PythonDataStoresManager::GetRemoteKeyStore() const
{
    std::lock_guard lock(mutex);
    // The lookup runs under the mutex, so threads arriving together share one successful lookup.
    // An empty result leaves the field empty, and the next call looks again.
    if (!remoteKeyStore && actorSystem != nullptr)
    {
        remoteKeyStore = actorSystem->GetActor(RemoteKeyStoreActorName);
    }
    if (!remoteKeyStore)
    {
        THROW_EXCEPTION(InitException());
    }
    return remoteKeyStore;
}

ListLinkedFilesResult
PythonDataStoresManager::GetLinkedFilesByName(const std::string& name, std::uint32_t limit,
                                              const std::optional<CursorState>& cursor) const
{
    // The page size is bounded by `limit` among the arguments; the procedure's own two limits stay
    // Unlimited.
    const ProcParams params(ListProcedureName, MakeTuple(std::string_view(name), limit),
                            EncodeCursor(cursor), ProcParams::Unlimited, ProcParams::Unlimited);
    const ActorRef remote = GetRemoteKeyStore();
    const StageProcResult answer = AwaitAnswerWithin(BoundaryAnswerLimit, QueryPriority, remote,
                                                     &SyncStore::InvokeStageProc, params);
    // The procedure's output is its result tuple; the status tuple is the store's own cursor,
    // which this procedure does not use.
    const ConstTuple output(answer.result);
    // Throws on any error text, so elements 0 and 1 are read only from a successful answer.
    HandleErrors(output);

    ListLinkedFilesResult result;
    const ConstTuple files = SubTuple(output.Get(0));
    const std::uint64_t count = files.Count();
    result.files.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index)
    {
        result.files.push_back(files.Get(index).AsFileId());
    }
    // Decoded independently of the file list: a page with no files may still carry a cursor, so
    // callers should go by the cursor and not by the number of files.
    result.cursor = DecodeCursor(SubTuple(output.Get(1)));
    return result;
}

bool PythonDataStoresManager::IsExternalFilesEnabled() const
{
    // Looked up on each call, unlike the remote key store, and a missing actor means "off" here
    // instead of an exception.
    const ActorRef configManager =
        actorSystem != nullptr ? actorSystem->GetActor(ConfigManagerActorName) : ActorRef();
    if (!configManager)
    {
        return false;
    }
    Config::Setting setting;
    const bool found = AwaitAnswerWithin(BoundaryAnswerLimit, QueryPriority, configManager,
                                         &ConfigManagerBase::GetSetting, std::string("FileSystem"),
                                         std::string("ExternalFilesEnabled"),
                                         ConfigManagerBase::GetSettingScope::Effective, &setting);
    if (!found)
    {
        return false;
    }
    // 1 enabled, 2 disabled after having been enabled: linked files may still exist then, and
    // the registry stays reachable to list and remove them.
    return setting.GetValue().ScalarAsUint64() != 0;
}

// Takes no lock itself: a caller that changes a registry record must already hold the lock of
// LockDataStoresRange.
void PythonDataStoresManager::WriteKeyValue(const Tuple& key, const Tuple& value) const
{
    const std::shared_ptr<TupleWriteBatch> batch = keyStore->CreateWriteBatch();
    batch->Put(key, value);
    keyStore->Commit(batch);
}

TupleRange PythonDataStoresManager::MakeDataStoresRange()
{
    return ExternalFilesKvHelper::DataStores::MakeRange();
}

TupleKeyStore& PythonDataStoresManager::GetKeyStore() const
{
    return *keyStore;
}

// The reference is fixed at construction, so it needs no mutex, and an empty one stays empty for
// the manager's life.
ActorRef PythonDataStoresManager::RequireKeyRangeLocking() const
{
    if (!keyRangeLocking)
    {
        THROW_EXCEPTION(InitException());
    }
    return keyRangeLocking;
}

void PythonDataStoresManager::LockDataStoresRange() const
{
    KeyRangeLocking::LockRangeParams range;
    // The owner is the node, not the thread: threads sharing this manager present the same owner,
    // so the lock does not tell them apart.
    range.owner = {nodeId, 0};
    range.type = KeyRangeLocking::LockType::Exclusive;
    range.range = MakeDataStoresRange();
    range.retentionTime = LockRetention;

    KeyRangeLocking::LockParams params;
    params.ranges.push_back(std::move(range));
    params.waitTime = LockWaitSeconds;
    // 0: the lock proxy's own time limit for each attempt.
    params.requestTimeout = 0;

    const KeyRangeLocking::LockResult result =
        ExternalQuery<>::AwaitCall(LockPriority, RequireKeyRangeLocking(),
                                   &KeyRangeLocking::KeyRangeLockingBase::Lock, params);
    // A refusal comes back as a result, not as an exception; without this check the caller would
    // go on without the lock.
    if (!result.acquired)
    {
        THROW_EXCEPTION(LockingException("Failed to acquire data stores lock"));
    }
}

void PythonDataStoresManager::UnlockDataStoresRange() const
{
    KeyRangeLocking::UnlockRangeParams range;
    // Owner and range must stay equal to those in LockDataStoresRange, or the release would name a
    // different lock.
    range.owner = {nodeId, 0};
    range.range = MakeDataStoresRange();
    const std::vector<KeyRangeLocking::UnlockRangeParams> ranges{std::move(range)};
    ExternalQuery<>::AwaitCall(LockPriority, RequireKeyRangeLocking(),
                               KeyRangeLocking::UnlockRanges, ranges);
}
