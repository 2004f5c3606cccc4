/*
 * Answers directory listings and single-entry lookups inside the client's metadata store and
 * passes directory refreshes on to the hub. MakeProcedures pairs each procedure name with its
 * callback, and Register hands the pairs to the store. The functions that build ProcParams write
 * arguments which the callbacks read by position, so both sides must change together. A listing
 * reads a page of forward records, joins each child's node records to it through ReadDirEntry and
 * returns the rows as one range, with the start of the next page as the status.
 */
#include "Metadata/FileSystemStoredProcs.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/StringUtils.h"
#include "Metadata/AttributeVisibility.h"
#include "Metadata/FileSystemProcNames.h"
#include "Metadata/KvHelpers/DirListingKvHelper.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/NodeAttrBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

using namespace KvHelperSupport;

namespace {

// RefreshDirProc sends this as maxNodes, the largest 32-bit value, so that the node count does not
// cut a refresh short. OneDirectory goes with it as maxDirs.
constexpr std::uint32_t AllNodes = 0xFFFFFFFFu;
constexpr std::uint32_t OneDirectory = 1;
// Fixed slots in the owner-and-mode tuple, so its layout does not depend on which of the two
// attribute records is read first.
constexpr std::uint64_t ModePosition = 0;
constexpr std::uint64_t OwnerPosition = 1;
const std::string ModeAttribute = "$zr.g";
const std::string OwnerAttribute = "$zr.c";

// The rows a procedure collected, handed to the answer as one range.
class FsProcRowsIterator final : public TupleIterator
{
public:
    // Keeps a reference, not a copy: the vector must outlive the iterator and stay unchanged while
    // it is in use.
    explicit FsProcRowsIterator(const std::vector<KeyValue>& rows)
        : rows(rows)
    {}

    bool IsValid() const override { return position < rows.size(); }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    // Key and value are fetched without a bounds check, so IsValid must have returned true for the
    // current position.
    ConstTuple GetKey() const override { return rows[position].key; }
    ConstTuple GetValue() const override { return rows[position].value; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }

private:
    const std::vector<KeyValue>& rows;
    std::size_t position = 0;
};

// Decides the encoding of the tuples that AppendListingElement and SetListingElement build:
// adaptive from filespace version 4 on, plain before it.
bool IsAdaptiveListing()
{
    return CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V4;
}

void AppendListingElement(Tuple& tuple, const TupleElement& element)
{
    if (IsAdaptiveListing())
    {
        tuple.AppendAdaptive(element);
    }
    else
    {
        tuple.Append(element);
    }
}

void SetListingElement(Tuple& tuple, std::uint64_t index, const TupleElement& element)
{
    if (IsAdaptiveListing())
    {
        tuple.SetAdaptive(index, element);
    }
    else
    {
        tuple.Set(index, element);
    }
}

bool IsVisibleHere(AttributeVisibility visibility, NodeId node)
{
    return IsAttributeVisible(visibility, node,
                              DefaultSystemVisibilityProvider().GetSystemVisibility());
}

// The cursor comes from the caller: only a forward key of this very directory may move the
// start of the read, or a caller could page through any other directory's records.
bool IsCursorOfDirectory(const ConstTuple& cursor, const FileId& directory)
{
    const Tuple prefix = NodeKvHelper::FwdBase::MakeDirPrefix(directory);
    // The size test comes first so that memcmp never reads past the end of a short cursor. It also
    // refuses the bare directory prefix, which names no entry.
    if (cursor.GetSize() <= prefix.GetSize() ||
        std::memcmp(cursor.GetData(), prefix.GetData(), prefix.GetSize()) != 0)
    {
        return false;
    }
    // Behind the prefix there must be exactly one bytes element. A scalar there, or a second
    // element, makes the cursor invalid.
    const ConstTuple rest(
        MemRange(cursor.GetData() + prefix.GetSize(), cursor.GetSize() - prefix.GetSize()));
    try
    {
        return rest.Count() == 1 && rest.Get(0).GetType() == TupleElementType::Bytes;
    }
    catch (const std::out_of_range&)
    {
        // Bytes that break off in the middle of an element count as a foreign cursor, so the
        // caller gets the same InvalidArgumentException and not a decoding error.
        return false;
    }
}

std::uint32_t ReadUint32(const ConstTuple& tuple, std::uint64_t index)
{
    return static_cast<std::uint32_t>(tuple.Get(index).ScalarAsUint64());
}

// Each bound travels as the bytes of a key, in a bytes or a sub-tuple element.
ConstTuple ReadKeyBytes(const ConstTuple& tuple, std::uint64_t index)
{
    const TupleElement element = tuple.Get(index);
    if (element.GetType() != TupleElementType::Bytes &&
        element.GetType() != TupleElementType::Tuple)
    {
        THROW_EXCEPTION(InvalidArgumentException("GetEntryInfo needs each bound as key bytes."),
                        index, tuple);
    }
    return AsTuple(element);
}

// "GetEntryInfo"'s attributes wanted: none, those this node sees, or every record of the names
// that follow in the key tuple.
constexpr std::uint64_t NoAttributes = 0;
constexpr std::uint64_t VisibleAttributes = 1;
constexpr std::uint64_t NamedAttributes = 2;
// Arguments 0 and 1 are the key bounds, 2 is the snapshot and 3 the kind of attributes wanted, so
// the names start at 4.
constexpr std::uint64_t FirstAttributeName = 4;

// The records of the asked names, appended to the answer's result tuple as (key, value) pairs
// whatever their visibility: the reader filters them as it filters a read of its own. One read
// covers the names' ranges, from the first name's to the last's in the store's order (letter
// case folded); what else lies between is left out.
void AppendNamedAttributes(MetaStoreProcContext* context, const FileId& file,
                           std::uint32_t snapshotId, const ConstTuple& args, Tuple* result)
{
    const std::uint64_t count = args.Count();
    // Without a name the span below would stay unset and must not be dereferenced. The result then
    // holds the entry value alone.
    if (count <= FirstAttributeName)
    {
        return;
    }
    std::vector<std::string> names;
    // Grows to cover every name's range. If the store orders names a, b, c, d and the caller asks
    // for b, d, a, the span goes from b alone to b..d and then to a..d. A record named c is then
    // read as well and dropped by the name test below.
    std::optional<TupleRange> span;
    for (std::uint64_t index = FirstAttributeName; index < count; ++index)
    {
        names.push_back(PayloadString(args.Get(index)));
        TupleRange nameRange = NodeKvHelper::AttrBase::MakeNameRange(file, names.back());
        if (!span)
        {
            span = std::move(nameRange);
            continue;
        }
        if (ConstTuple(nameRange.begin).Compare(span->begin, false) < 0)
        {
            span->begin = std::move(nameRange.begin);
        }
        if (ConstTuple(nameRange.end).Compare(span->end, false) > 0)
        {
            span->end = std::move(nameRange.end);
        }
    }
    KeyRangeQuery query(std::move(*span));
    query.snapshotId = snapshotId;
    for (const std::unique_ptr<TupleIterator> records = context->GetIterator(query);
         records->IsValid(); records->MoveNext())
    {
        FsEntryAttribute parsed;
        NodeKvHelper::AttrBase::ParseKey(records->GetKey(), parsed);
        // A record is appended once even if its name was asked for twice or in two letter cases.
        // Several records of one name each get their own pair.
        if (std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                return EqualsIgnoreCase(parsed.name, name);
            }))
        {
            // Key and value are nested as raw tuple bytes, the form that GetNamedAttributeRecords
            // unpacks.
            result->Append(TupleElement::FromConstTuple(
                MakeTuple(records->GetKey().GetMemRange(), records->GetValue().GetMemRange())));
        }
    }
}

} // namespace

std::vector<FileSystemStoredProcs::NamedProcedure>
FileSystemStoredProcs::MakeProcedures(std::shared_ptr<const NodeKvHelper> helpers, NodeId node,
                                      bool withRefresh)
{
    std::vector<NamedProcedure> procedures;
    procedures.push_back({FileSystemProcNames::GetEntryInfo, GetEntryInfoProc(helpers, node)});
    // The callback holds the shared pointer and lends out the raw one, so the helpers live as long
    // as the registered procedure does.
    procedures.push_back({FileSystemProcNames::ReadDir,
                          [helpers](MetaStoreProcContext* context, const ProcParams& params) {
                              ReadDirStoredProc(helpers.get(), context, params);
                          }});
    // Without this flag the name RefreshDir is absent from the list, and Register leaves it
    // unregistered.
    if (withRefresh)
    {
        procedures.push_back({FileSystemProcNames::RefreshDir, &RefreshDirProc});
    }
    return procedures;
}

void FileSystemStoredProcs::Register(MetaStoreProcControl& store,
                                     std::shared_ptr<const NodeKvHelper> helpers, NodeId node,
                                     bool withRefresh)
{
    for (NamedProcedure& procedure : MakeProcedures(std::move(helpers), node, withRefresh))
    {
        store.RegisterProcedure(procedure.name, std::move(procedure.definition));
    }
}

// Lists one page of a directory. The arguments are directory, snapshot, node and an optional flag;
// the cursor comes in extraArgs and the page size in maxKeys. It copies the page of forward
// records, closes that read, reads the children's records in id order and then emits the rows in
// page order.
void FileSystemStoredProcs::ReadDirStoredProc(const NodeKvHelper* helpers,
                                              MetaStoreProcContext* context,
                                              const ProcParams& params)
{
    PROFILE_FUNCTION();
    const FileId directory = params.args.Get(0).AsFileId();
    const std::uint32_t snapshotId = ReadUint32(params.args, 1);
    const NodeId node = ReadUint32(params.args, 2);
    // MakeReadDirParams appends the flag only when it is set, so three arguments mean that entries
    // without metadata are left out.
    const bool withoutMetadata = params.args.Count() > 3 && params.args.Get(3).GetWord() != 0;
    const std::uint64_t maxEntries = params.maxKeys;
    // A limit of 0 would list nothing and still report the first entry as the next start, so a
    // caller that pages until the cursor is empty would never finish.
    if (maxEntries == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("ReadDir needs an entry limit above 0."),
                        directory);
    }

    TupleRange range = NodeKvHelper::FwdBase::MakeDirEntriesRange(directory);
    const ConstTuple& cursor = params.extraArgs;
    if (!cursor.IsEmpty())
    {
        if (!IsCursorOfDirectory(cursor, directory))
        {
            THROW_EXCEPTION(
                InvalidArgumentException("ReadDir cursor is not an entry key of the directory."),
                directory, cursor);
        }
        // The cursor is the key of the first entry not yet listed, so the read starts at that key
        // and not behind it.
        range.begin.Assign(cursor);
    }
    // One record more than the page shows whether anything follows. With a limit of 100, up to 101
    // records are read, 100 are listed, and the key of the last becomes the cursor. Unlimited is
    // passed on as it is, because adding 1 would turn it into a different limit.
    KeyRangeQuery query(std::move(range), maxEntries == ProcParams::Unlimited
                                              ? ProcParams::Unlimited
                                              : maxEntries + 1);
    query.snapshotId = snapshotId;
    // The page is walked to its end (or to the record after it) into memory below, before the
    // first child read: an unlimited page needs no copy of the forward records made for it.
    query.flags |= KeyRangeQuery::InPlace;
    std::unique_ptr<TupleIterator> entries = context->GetIterator(query);
    // An empty directory, or a cursor with nothing left behind it, ends here with neither a result
    // range nor a status.
    if (!entries->IsValid())
    {
        return;
    }

    // The page comes in the order of the names' hashes, and each child's node records lie under
    // its id: read in id order, each lookup walks the store's index next to where the one before
    // it ended, where name order sent every lookup to cold memory (neighbouring ids, created
    // together, lie side by side). The store does not change during the call, so the order of
    // the reads changes nothing they find; the rows keep the page's order.
    struct PageEntry
    {
        Tuple key;
        Tuple value;
        FileId child;
    };
    std::vector<PageEntry> page;
    for (std::uint64_t read = 0; entries->IsValid() && read < maxEntries; ++read)
    {
        PageEntry& entry = page.emplace_back();
        // Key, value and child id are copied out because the iterator moves on and is released
        // before they are used.
        entry.key.Assign(entries->GetKey());
        entry.value.Assign(entries->GetValue());
        entry.child = helpers->GetFwdHelper().GetEntryId(entry.value);
        entries->MoveNext();
    }
    // If the loop stopped at the page limit, the iterator now stands on the extra record. Its key
    // is copied before the iterator is released.
    std::optional<Tuple> resumeAt;
    if (entries->IsValid())
    {
        resumeAt.emplace();
        resumeAt->Assign(entries->GetKey());
    }
    // Ends the in-place read before ReadDirEntry starts reads of its own.
    entries.reset();
    std::vector<std::size_t> idOrder(page.size());
    std::iota(idOrder.begin(), idOrder.end(), std::size_t{0});
    // Sorts positions, not entries: children 30, 10, 20 give the order 1, 2, 0. Entries that share
    // a child id stay in page order.
    std::stable_sort(idOrder.begin(), idOrder.end(), [&page](std::size_t left, std::size_t right) {
        return page[left].child < page[right].child;
    });
    // Indexed by page position, so rows made in id order still land in their places. In the
    // example slots 1, 2 and 0 are filled in turn, and a slot stays empty when ReadDirEntry
    // returns false.
    std::vector<std::optional<KeyValue>> made(page.size());
    for (const std::size_t index : idOrder)
    {
        KeyValue row;
        if (ReadDirEntry(helpers, context, page[index].key, page[index].value, snapshotId, node,
                         withoutMetadata, &row))
        {
            made[index] = std::move(row);
        }
    }
    std::vector<KeyValue> rows;
    rows.reserve(page.size());
    for (std::optional<KeyValue>& row : made)
    {
        // Dropped entries leave no gap, so a page may hold fewer rows than its limit although more
        // entries follow. Callers must go by the cursor, not by the number of rows.
        if (row)
        {
            rows.push_back(std::move(*row));
        }
    }
    // Refers to the rows above, which therefore have to stay in place until AddResult has
    // returned.
    FsProcRowsIterator records(rows);
    context->AddResult(MakePrefixRange(MakeTuple(MetadataKeySpace::DirListing, directory)), Tuple(),
                       &records, false, true);
    // The status is set only when a record was left over, so an empty status marks the last page.
    if (resumeAt)
    {
        context->SetStatus(*resumeAt);
    }
}

// Builds the listing row of one forward record by walking the child's node records once, picking
// its metadata and collecting the attributes visible to this node. Returns false, with the row
// untouched, when no metadata was found and withoutMetadata is not set.
bool FileSystemStoredProcs::ReadDirEntry(const NodeKvHelper* helpers, MetaStoreProcContext* context,
                                         const ConstTuple& fwdKey, const ConstTuple& fwdValue,
                                         std::uint32_t snapshotId, NodeId node,
                                         bool withoutMetadata, KeyValue* row)
{
    const FileId child = helpers->GetFwdHelper().GetEntryId(fwdValue);

    KeyRangeQuery query(helpers->GetRangeHelper().MakeNodeRecordsRange(child));
    query.snapshotId = snapshotId;
    // Walked to its end right here, before anything else reads or writes the store.
    query.flags |= KeyRangeQuery::InPlace;
    const std::unique_ptr<TupleIterator> records = context->GetIterator(query);
    std::optional<Tuple> metadata;
    Tuple ownerAndMode;
    Tuple attributes;
    for (; records->IsValid(); records->MoveNext())
    {
        const ConstTuple key = records->GetKey();
        if (NodeKvHelper::MetaBase::IsLocalMetadataKey(key))
        {
            // Local metadata of other nodes is passed over. This node's own record overwrites
            // whatever was found before it.
            if (NodeKvHelper::MetaBase::GetNodeId(key) == node)
            {
                metadata.emplace();
                metadata->Assign(records->GetValue());
            }
        }
        else if (NodeKvHelper::MetaBase::IsGlobalMetadataKey(key))
        {
            // Global metadata only fills a gap. Together with the overwrite above this makes the
            // local record win in either order of the two keys.
            if (!metadata)
            {
                metadata.emplace();
                metadata->Assign(records->GetValue());
            }
        }
        else if (NodeKvHelper::AttrBase::IsAttributeKey(key))
        {
            CollectEntryAttribute(helpers, *records, &ownerAndMode, &attributes, node);
        }
    }
    if (!metadata && !withoutMetadata)
    {
        return false;
    }
    // The row is keyed by the parent directory and the last part of the forward key, both taken
    // from the key itself, so no further read is needed.
    const FileId parent = NodeKvHelper::FwdBase::GetParentId(fwdKey);
    row->key = MakeDirListingKey(parent, Payload(fwdKey.Get(3)));
    row->value = metadata ? MakeDirListingValue(fwdValue, *metadata, std::move(ownerAndMode),
                                                std::move(attributes))
                          : MakeDirListingValueWithoutMetadata(fwdValue, std::move(ownerAndMode),
                                                               std::move(attributes));
    return true;
}

// Puts one attribute record into the listing value's parts: mode and owner go to their fixed
// slots, any other attribute is appended as a nested pair of name and value. If two visible
// records fill the same slot, the one read later stays.
void FileSystemStoredProcs::CollectEntryAttribute(const NodeKvHelper* /*helpers*/,
                                                  const TupleIterator& attribute,
                                                  Tuple* ownerAndMode, Tuple* attributes,
                                                  NodeId node)
{
    FsEntryAttribute parsed;
    NodeKvHelper::AttrBase::ParseKey(attribute.GetKey(), parsed);
    // The visibility test comes before the name test, so a hidden mode or owner record cannot
    // replace a visible one.
    if (!IsVisibleHere(parsed.visibility, node))
    {
        return;
    }
    const TupleElement value = TupleElement::FromConstTuple(attribute.GetValue());
    if (parsed.name == ModeAttribute)
    {
        SetListingElement(*ownerAndMode, ModePosition, value);
    }
    else if (parsed.name == OwnerAttribute)
    {
        SetListingElement(*ownerAndMode, OwnerPosition, value);
    }
    else
    {
        Tuple pair;
        AppendListingElement(pair, TupleElement::FromString(parsed.name));
        AppendListingElement(pair, value);
        AppendListingElement(*attributes, TupleElement::FromConstTuple(pair));
    }
}

// Looks up one forward record and, if asked, the attributes of the file it points to. The entry
// value is always element 0 of the result. Named attributes follow it in the same tuple, whereas
// visible attributes are returned as a separate range.
MetaStoreProcDefinition
FileSystemStoredProcs::GetEntryInfoProc(std::shared_ptr<const NodeKvHelper> helpers, NodeId node)
{
    return [helpers = std::move(helpers), node](MetaStoreProcContext* context,
                                                const ProcParams& params) {
        const ConstTuple& args = params.args;
        // MakeGetEntryInfoParams sends the same key for both bounds, which limits the lookup to
        // one entry.
        KeyRangeQuery query(TupleRange(ReadKeyBytes(args, 0), ReadKeyBytes(args, 1)));
        const std::uint32_t snapshotId = ReadUint32(args, 2);
        const std::uint64_t attributesWanted = args.Get(3).ScalarAsUint64();

        query.snapshotId = snapshotId;
        // The forward record alone: one record read in place, kept past the read so that the
        // attribute read below runs after it has ended.
        Tuple entryValue;
        // With no such record the result stays empty, which GetEntryInfoValue turns into nullopt.
        if (!context->VisitFirst(query, [&entryValue](const ConstTuple&, const ConstTuple& value) {
                entryValue.Assign(value);
            }))
        {
            return;
        }
        if (attributesWanted == NamedAttributes)
        {
            // The pairs are appended to a local tuple first, and the result is set once, when it
            // is complete.
            Tuple result = MakeTuple(entryValue);
            AppendNamedAttributes(context, helpers->GetFwdHelper().GetEntryId(entryValue),
                                  snapshotId, args, &result);
            context->SetResult(result);
            return;
        }
        context->SetResult(MakeTuple(entryValue));
        if (attributesWanted == NoAttributes)
        {
            return;
        }

        const FileId file = helpers->GetFwdHelper().GetEntryId(entryValue);
        const TupleRange attributeRange = NodeKvHelper::AttrBase::MakeAttributesRange(file);
        KeyRangeQuery attributeQuery(attributeRange);
        attributeQuery.snapshotId = snapshotId;
        attributeQuery.flags |= KeyRangeQuery::InPlace;
        const std::unique_ptr<TupleIterator> records = context->GetIterator(attributeQuery);
        // Hidden records are filtered out here, on this side of the answer, and the kept ones are
        // copied because the iterator moves on.
        std::vector<KeyValue> visible;
        for (; records->IsValid(); records->MoveNext())
        {
            FsEntryAttribute parsed;
            NodeKvHelper::AttrBase::ParseKey(records->GetKey(), parsed);
            if (IsVisibleHere(parsed.visibility, node))
            {
                visible.emplace_back(records->GetKey(), records->GetValue());
            }
        }
        FsProcRowsIterator kept(visible);
        // The range is added even if no record was visible; it then covers the file's attributes
        // with no rows.
        context->AddResult(attributeRange, Tuple(), &kept, false, true);
    };
}

// Turns the local call into the hub's GetDirRecursive. The arguments already hold snapshot and
// directory, so appending maxNodes and then maxDirs completes the order that the hub procedure
// takes. A maxDirs of 1 keeps the request to the directory itself.
void FileSystemStoredProcs::RefreshDirProc(MetaStoreProcContext* context, const ProcParams& params)
{
    // The incoming parameters are const, so the call is changed in a copy, which also carries over
    // its other fields.
    ProcParams hubCall = params;
    hubCall.procName = FileSystemProcNames::GetDirRecursive;
    hubCall.args.Append(TupleElement::FromUInt32(AllNodes));
    hubCall.args.Append(TupleElement::FromUInt32(OneDirectory));
    context->InvokeRemoteProc(hubCall);
}

// Builds the call that ReadDirStoredProc reads. An empty cursor asks for the first page; later
// pages pass what GetReadDirCursor returned.
ProcParams FileSystemStoredProcs::MakeReadDirParams(const FileId& directory,
                                                    std::int32_t snapshotId, NodeId node,
                                                    const ConstTuple& cursor,
                                                    std::uint64_t maxEntries, bool withoutMetadata)
{
    // The cast keeps the bits of a negative snapshot id: -1 travels as 4294967295, and ReadUint32
    // gives back those same 32 bits.
    Tuple key = MakeTuple(directory, static_cast<std::uint32_t>(snapshotId),
                          static_cast<std::uint32_t>(node));
    if (withoutMetadata)
    {
        key.Append(TupleElement::FromUInt8(1));
    }
    return ProcParams(FileSystemProcNames::ReadDir, std::move(key), cursor, ProcParams::Unlimited,
                      maxEntries);
}

// Asks for the entry value, with the attributes visible to the node if wanted. They come back as a
// result range, not in the result tuple.
ProcParams FileSystemStoredProcs::MakeGetEntryInfoParams(const ConstTuple& fwdKey,
                                                         std::int32_t snapshotId,
                                                         bool attributesWanted)
{
    // The arguments are built for this call alone: moved in, not copied.
    ProcParams params(FileSystemProcNames::GetEntryInfo, ConstTuple(), ConstTuple());
    params.args = MakeTuple(
        fwdKey.GetMemRange(), fwdKey.GetMemRange(), static_cast<std::uint32_t>(snapshotId),
        static_cast<std::uint8_t>(attributesWanted ? VisibleAttributes : NoAttributes));
    return params;
}

ProcParams FileSystemStoredProcs::MakeGetEntryInfoParams(const ConstTuple& fwdKey,
                                                         std::int32_t snapshotId,
                                                         const std::vector<std::string>& names)
{
    ProcParams params(FileSystemProcNames::GetEntryInfo, ConstTuple(), ConstTuple());
    params.args = MakeTuple(fwdKey.GetMemRange(), fwdKey.GetMemRange(),
                            static_cast<std::uint32_t>(snapshotId),
                            static_cast<std::uint8_t>(NamedAttributes));
    // The first name lands at index 4, FirstAttributeName. An empty list is allowed and brings
    // back the entry value alone.
    for (const std::string& name : names)
    {
        params.args.Append(TupleElement::FromString(name));
    }
    return params;
}

void FileSystemStoredProcs::GetNamedAttributeRecords(const MetaStoreProcResult& result,
                                                     NamedAttributeRecords* named)
{
    named->records.clear();
    const std::uint64_t count = result.result.Count();
    // Element 0 is the entry value, so the records start at 1. A result with only that element, or
    // an empty one, yields no records.
    for (std::uint64_t index = 1; index < count; ++index)
    {
        const ConstTuple record = AsTuple(result.result.Get(index));
        named->records.emplace_back(AsTuple(record.Get(0)), AsTuple(record.Get(1)));
    }
    // Set even when no record was found, so that an entry lacking the asked attributes differs
    // from one whose attributes were never read.
    named->read = true;
}

// Snapshot comes before directory, unlike in MakeReadDirParams, because RefreshDirProc forwards
// these arguments to the hub in this order.
ProcParams FileSystemStoredProcs::MakeRefreshDirParams(std::int32_t snapshotId,
                                                       const FileId& directory)
{
    return ProcParams(FileSystemProcNames::RefreshDir,
                      MakeTuple(static_cast<std::uint32_t>(snapshotId), directory), Tuple());
}

// Returns a reference into the result, which must therefore outlive its use. The cursor is empty
// after the last page.
const Tuple& FileSystemStoredProcs::GetReadDirCursor(const MetaStoreProcResult& result)
{
    return result.status;
}

std::optional<ConstTuple>
FileSystemStoredProcs::GetEntryInfoValue(const MetaStoreProcResult& result)
{
    if (result.result.IsEmpty())
    {
        return std::nullopt;
    }
    return AsTuple(result.result.Get(0));
}
