#include "MetaStore/MetaStore/MetaStoreProcHost.h"

#include "MetaStore/Common/Iterators/StageFetchIterator.h"

MetaStoreProcHost::MetaStoreProcHost(StageProcContext* context,
                                     std::unique_ptr<TupleKeyStoreWrapper> storeAdapter,
                                     RemoteMetaStoreStoredProc* remoteProcedures,
                                     MetaStoreStoredProc* localProcedures,
                                     const Version& fetchVersion)
    : context(context)
    , storeAdapter(std::move(storeAdapter))
    , remoteProcedures(remoteProcedures)
    , localProcedures(localProcedures)
    , fetchVersion(fetchVersion)
{}

std::unique_ptr<TupleIterator> MetaStoreProcHost::GetIterator(const KeyRangeQuery& query)
{
    return storeAdapter->GetIterator(query);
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
    VersionSpace::StageFetchIterator fetched(std::make_unique<StageIteratorUnwrapper>(records),
                                             fetchVersion);
    const AddResultOutcome outcome =
        context->AddResult(boxedRange, boxedResumeKey, &fetched, applyLimits, force);
    Tuple continuation;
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

std::uint64_t MetaStoreProcHost::GetCurrentSize()
{
    return context->GetResultSize();
}

bool MetaStoreProcHost::IsTimeExceeded()
{
    return context->IsTimeUp();
}
