/*
 * Serves a stored procedure's calls by passing them to the objects given at construction: reads
 * and writes to the store adapter, results and limits to the context, nested calls to the two
 * procedure interfaces, and file fetches to the range fetcher. Procedures work with plain tuples
 * while the context and the fetcher take boxed ones, so ranges and resume keys are boxed into the
 * App key space on the way in, and a continuation key is unboxed on the way out.
 */
#include "MetaStore/MetaStore/MetaStoreProcHost.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/Iterators/StageFetchIterator.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

namespace {

// The node records of a file that its data is found through, base pointer to global metadata
// record; the local metadata records (2, FileId, 20, node) sort after the end bound.
TupleRange FileRecordsRange(const FileId& file)
{
    // Both bounds name the same file, so the range cannot reach another file's records.
    return TupleRange(MakeTuple(MetadataKeySpace::NodeRecords, file, NodeRecordKind::BasePointer),
                      MakeTuple(MetadataKeySpace::NodeRecords, file, NodeRecordKind::Metadata));
}

} // namespace

// Owns the store adapter only. The other pointers are kept as given and must stay valid while
// calls are made through them; a null rangeFetch is allowed and makes AwaitFetchFiles throw.
MetaStoreProcHost::MetaStoreProcHost(StageProcContext* context,
                                     std::unique_ptr<TupleKeyStoreWrapper> storeAdapter,
                                     RemoteMetaStoreStoredProc* remoteProcedures,
                                     MetaStoreStoredProc* localProcedures,
                                     const Version& fetchVersion, StageRangeFetch* rangeFetch)
    : context(context)
    , storeAdapter(std::move(storeAdapter))
    , remoteProcedures(remoteProcedures)
    , localProcedures(localProcedures)
    , fetchVersion(fetchVersion)
    , rangeFetch(rangeFetch)
{}

std::unique_ptr<TupleIterator> MetaStoreProcHost::GetIterator(const KeyRangeQuery& query)
{
    return storeAdapter->GetIterator(query);
}

bool MetaStoreProcHost::VisitFirst(const KeyRangeQuery& query,
                                   const TupleKeyStore::RecordVisitor& visit)
{
    // The adapter's road reads the live range from its begin: a snapshot, a resume key or a
    // limit each change what the iterator shows first, so those keep the iterator.
    if (!FirstRecordIsTheLiveRangesFirst(query))
    {
        // The qualified call runs the base class's version; an unqualified one would come straight
        // back here.
        return MetaStoreProcContext::VisitFirst(query, visit);
    }
    // Only the range is handed on, so the query's other settings must have been ruled out by the
    // test above.
    return storeAdapter->VisitFirst(query.range, visit);
}

std::shared_ptr<TupleWriteBatch> MetaStoreProcHost::CreateWriteBatch()
{
    return storeAdapter->CreateWriteBatch();
}

void MetaStoreProcHost::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    storeAdapter->Commit(std::move(batch));
}

TupleKeyStore* MetaStoreProcHost::GetStore()
{
    return storeAdapter->GetWrappedStore();
}

void MetaStoreProcHost::SetStatus(const ConstTuple& status)
{
    context->SetStatus(status);
}

std::pair<bool, Tuple> MetaStoreProcHost::AddResult(const TupleRange& range, const Tuple& resumeKey,
                                                    TupleIterator* records, bool applyLimits,
                                                    bool force)
{
    const BoxedRange boxedRange = BoxedRange::FromTupleRange(range, KeySpaces::App);
    const BoxedKey boxedResumeKey(KeySpaces::App, resumeKey);
    // Lives on this stack frame and is passed by address, so it can be used only until AddResult
    // returns.
    VersionSpace::StageFetchIterator fetched(std::make_unique<StageIteratorUnwrapper>(records),
                                             fetchVersion);
    const AddResultOutcome outcome =
        context->AddResult(boxedRange, boxedResumeKey, &fetched, applyLimits, force);
    Tuple continuation;
    // The resume key is read only for a truncated result; otherwise the caller gets false with an
    // empty tuple.
    if (outcome.truncated)
    {
        continuation.Assign(outcome.resumeKey.GetKey());
    }
    return {outcome.truncated, std::move(continuation)};
}

void MetaStoreProcHost::SetResult(const ConstTuple& result)
{
    context->SetResult(result);
}

std::uint64_t MetaStoreProcHost::CountRecord(const ConstTuple& key, const ConstTuple& value)
{
    return context->AddKeyValue(key, value);
}

RemoteMetaStoreProcResult MetaStoreProcHost::InvokeRemoteProc(const ProcParams& params)
{
    return remoteProcedures->InvokeRemoteProc(params);
}

MetaStoreProcResult MetaStoreProcHost::InvokeProc(const ProcParams& params)
{
    return localProcedures->InvokeProc(params);
}

MetaStoreFetchOutcome MetaStoreProcHost::AwaitFetchFiles(const std::vector<FileId>& files)
{
    // Checked before the list is looked at, so even an empty list throws without a fetcher.
    if (rangeFetch == nullptr)
    {
        THROW_EXCEPTION(NotImplementedException("This operation is not implemented."));
    }
    // The two vectors run in parallel: the boxed ranges go to the fetch, the plain ones serve the
    // count afterwards.
    std::vector<TupleRange> ranges;
    std::vector<BoxedRange> boxed;
    ranges.reserve(files.size());
    boxed.reserve(files.size());
    for (const FileId& file : files)
    {
        ranges.push_back(FileRecordsRange(file));
        boxed.push_back(BoxedRange::FromTupleRange(ranges.back(), KeySpaces::App));
    }
    MetaStoreFetchOutcome outcome;
    // Must come before the counting, which would otherwise miss records the fetch brings in.
    // Conflicts are passed on to the caller and do not stop the count.
    outcome.conflicts = rangeFetch->AwaitFetchRanges(boxed);
    for (const TupleRange& range : ranges)
    {
        std::uint64_t records = 0;
        KeyRangeQuery counted(range);
        counted.flags |= KeyRangeQuery::InPlace;
        // Only steps through the range; neither keys nor values are read from the iterator.
        for (const std::unique_ptr<TupleIterator> iterator = GetIterator(counted);
             iterator->IsValid(); iterator->MoveNext())
        {
            ++records;
        }
        // One element per requested file, in request order, zeros included: files with 3, 0 and 2
        // records give (3, 0, 2). A file listed twice is counted twice.
        outcome.result.Append(TupleElement::FromUInt64(records));
    }
    return outcome;
}

std::uint64_t MetaStoreProcHost::GetCurrentSize()
{
    return context->GetResultSize();
}

bool MetaStoreProcHost::IsTimeExceeded()
{
    return context->IsTimeUp();
}
