/*
 * Answers one page of a data store's linked files as a procedure on the hub's store. The arguments
 * are checked before the first read; then the name's record gives the current key id, rekey
 * records add further ones, and the linked-file records of each key id are walked until the page
 * is full. No state is kept between pages: the cursor is compared with whole record keys, which
 * works only because key ids are visited in the order of those keys. Every read goes through
 * LiveRecords.
 */
#include "Support/Hub/HubExternalFilesListing.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "MetaStore/Common/MetaStoreProcContext.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Support/Hub/HubLiveRecords.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace HubTest {
namespace {

namespace Kv = ExternalFilesKvHelper;

// The hub's store hands out its tombstones like any record: an unlinked file, a removed data
// store or a dropped rekey would still count.
std::unique_ptr<TupleIterator> LiveRecords(MetaStoreProcContext& context, const TupleRange& range)
{
    return std::make_unique<LiveRecordIterator>(context.GetIterator(KeyRangeQuery(range)));
}

[[noreturn]] void Malformed()
{
    THROW_EXCEPTION(InvalidArgumentException(std::string(ListExternalFilesProcedure) +
                                             ": malformed arguments"));
}

// (18, 11, key id): the prefix of the key id's linked-file records.
Tuple LinkedPrefix(const DataStoreKeyId& keyId)
{
    constexpr std::uint8_t LinkedFileKind = 11;
    return MakeAdaptiveTuple(MetadataKeySpace::DataStores, LinkedFileKind, keyId);
}

bool IsText(TupleElementType type)
{
    return type == TupleElementType::Text || type == TupleElementType::Text8 ||
           type == TupleElementType::Text32;
}

bool IsUnsigned(TupleElementType type)
{
    return type == TupleElementType::UInt8 || type == TupleElementType::UInt32 ||
           type == TupleElementType::UInt64;
}

struct Request
{
    std::string name;
    std::uint64_t limit = 0;
    // The linked-file key the page starts after; none: from the first file.
    std::optional<Tuple> after;
};

Request ParseRequest(const ProcParams& params)
{
    Request request;
    const ConstTuple args(params.args);
    // The count is tested first, so elements 0 and 1 are read only when both are there.
    if (args.Count() != 2 || !IsText(args.Get(0).GetType()) || !IsUnsigned(args.Get(1).GetType()))
    {
        Malformed();
    }
    request.name = args.Get(0).TextAsString();
    request.limit = args.Get(1).ScalarAsUint64();

    const ConstTuple cursor(params.extraArgs);
    const std::uint64_t count = cursor.Count();
    // An empty cursor asks for the first page, and `after` stays absent.
    if (count == 0)
    {
        return request;
    }
    // The count is at least 1 here, so element 0 exists; element 1 is looked at only when there
    // are two.
    if (count > 2 || cursor.Get(0).GetType() != TupleElementType::Uuid ||
        (count == 2 && cursor.Get(1).GetType() != TupleElementType::Version))
    {
        Malformed();
    }
    const DataStoreKeyId keyId = cursor.Get(0).AsUuid();
    // Without a file the cursor stands before the key id's first file: every (18, 11, k, f)
    // sorts after the bare (18, 11, k).
    request.after = count == 2 ? Kv::LinkedFiles::MakeKey(keyId, cursor.Get(1).AsFileId())
                               : LinkedPrefix(keyId);
    return request;
}

std::optional<Tuple> ReadValue(MetaStoreProcContext& context, const Tuple& key)
{
    const std::unique_ptr<TupleIterator> found = LiveRecords(context, TupleRange(key, key));
    // A missing record and a tombstone both leave the iterator invalid, so a removed data store
    // reads like one that never existed.
    if (!found->IsValid())
    {
        return std::nullopt;
    }
    Tuple value;
    value.Assign(found->GetValue());
    return value;
}

// The current key id, then every key id of a rekey record, each once, in the order of their
// linked-file keys.
std::vector<DataStoreKeyId> KeyIdsOf(MetaStoreProcContext& context, const std::string& name,
                                     const ConstTuple& dataStore)
{
    std::vector<DataStoreKeyId> keyIds{Kv::DataStores::ParseKeyId(dataStore)};
    const std::unique_ptr<TupleIterator> rekeys = LiveRecords(context, Kv::Rekeys::MakeRange(name));
    for (; rekeys->IsValid(); rekeys->MoveNext())
    {
        keyIds.push_back(Kv::Rekeys::ParseKey(rekeys->GetKey()).keyId);
    }
    const auto order = [](const DataStoreKeyId& left, const DataStoreKeyId& right) {
        return MakeTuple(left).Compare(MakeTuple(right)) < 0;
    };
    // The order decides which files a later page finds. With key ids A < B visited as B, A, a page
    // ending inside B would leave a cursor above all of A's keys, and the next page would skip A's
    // files.
    std::sort(keyIds.begin(), keyIds.end(), order);
    // std::unique drops only equal neighbours, so it has to follow the sort. Without it, a current
    // key id that a rekey record names too would have its files listed twice.
    keyIds.erase(std::unique(keyIds.begin(), keyIds.end()), keyIds.end());
    return keyIds;
}

Tuple Answer(const Tuple& files, const Tuple& cursor, const std::string& error)
{
    return MakeTuple(static_cast<const ConstTuple&>(files), static_cast<const ConstTuple&>(cursor),
                     error);
}

void ListExternalFiles(MetaStoreProcContext* context, const ProcParams& params)
{
    const Request request = ParseRequest(params);
    const std::optional<Tuple> dataStore =
        ReadValue(*context, Kv::DataStores::MakeKey(request.name));
    if (!dataStore)
    {
        // An unknown name is a normal answer with an error text, not an exception as malformed
        // arguments are.
        context->SetResult(
            Answer(Tuple(), Tuple(), "Data store with name " + request.name + " does not exist"));
        return;
    }

    Tuple files;
    Tuple cursor;
    std::uint64_t taken = 0;
    std::optional<Tuple> lastKey;
    bool more = false;
    for (const DataStoreKeyId& keyId : KeyIdsOf(*context, request.name, *dataStore))
    {
        const Tuple prefix = LinkedPrefix(keyId);
        // Min and Max in the fourth place enclose every file of this key id and no record of
        // another one.
        const std::unique_ptr<TupleIterator> linked =
            LiveRecords(*context, TupleRange(Tuple(prefix, TupleElement::Min()),
                                             Tuple(prefix, TupleElement::Max())));
        for (; linked->IsValid(); linked->MoveNext())
        {
            const ConstTuple key = linked->GetKey();
            // The cursor's own file was on the page before, hence "<=". Key ids that sort before
            // the cursor's are passed over here as well, because all their keys compare smaller.
            if (request.after && key.Compare(*request.after) <= 0)
            {
                continue;
            }
            // Tested before the file is taken, so `more` means that a further file was really
            // seen. With a limit of 2, two files end the loops without a cursor, and a third one
            // sets it.
            if (taken == request.limit)
            {
                more = true;
                break;
            }
            files.Append(key.Get(3));
            lastKey.emplace();
            lastKey->Assign(key);
            ++taken;
        }
        // The break above leaves only the loop over one key id; this one ends the walk.
        if (more)
        {
            break;
        }
    }
    // With a limit of 0 the first file sets `more` while no key was taken, so lastKey is empty and
    // so is the cursor.
    if (more && lastKey)
    {
        // Elements 2 and 3 of (18, 11, key id, file): the pair that ParseRequest turns back into a
        // linked-file key.
        cursor = MakeTuple(lastKey->Get(2).AsUuid(), lastKey->Get(3).AsFileId());
    }
    context->SetResult(Answer(files, cursor, std::string()));
}

} // namespace

void RegisterListExternalFiles(MetaStoreProcControl& hubStore)
{
    hubStore.RegisterProcedure(ListExternalFilesProcedure,
                               MetaStoreProcDefinition(&ListExternalFiles));
}

} // namespace HubTest
