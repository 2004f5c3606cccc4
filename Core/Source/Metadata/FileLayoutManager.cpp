/*
 * Turns file ids into store keys through the layout helper and reads or writes the pointer records
 * under them. Reads open an iterator for one key or for the layout range at a given snapshot, and
 * GetRootPointer and ListRootPointers both parse with RootPointerOfValue, so an empty value means
 * the default pointer in both. Writes fill a batch and commit it within the same call. The two
 * FileLayoutManager classes differ only in the key and value that they hand to PutAndCommit for a
 * base pointer.
 */
#include "Metadata/FileLayoutManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/KeyRangeQueries.h"

#include <utility>

namespace {

KeyRangeQuery AtSnapshot(KeyRangeQuery query, std::int32_t snapshotId)
{
    // The cast turns -1, the live data, into 4294967295.
    query.snapshotId = static_cast<std::uint32_t>(snapshotId);
    return query;
}

} // namespace

bool PointsToSamePlace(const ObjectLayout::Pointer& left, const ObjectLayout::Pointer& right)
{
    return left.physId == right.physId && left.type == right.type &&
           left.data.offset == right.data.offset && left.data.size == right.data.size &&
           left.ver == right.ver;
}

FileLayoutManagerCommon::FileLayoutManagerCommon(
    std::shared_ptr<TupleKeyStore> keyStore, IteratorFactory iteratorFactory,
    const ObjectLayout::LayoutKvHelperBase& layoutHelper)
    : keyStore(std::move(keyStore))
    , layoutHelper(&layoutHelper)
    , iteratorFactory(std::move(iteratorFactory))
{}

Tuple FileLayoutManagerCommon::GetLayoutValue(const FileId& id,
                                              const std::int32_t& snapshotId) const
{
    const std::unique_ptr<TupleIterator> iterator = keyStore->GetIterator(
        AtSnapshot(MakeSingleKeyQuery(layoutHelper->MakeRootPointerKey(id)), snapshotId));
    Tuple value;
    if (iterator->IsValid())
    {
        // Without a record the tuple stays empty, which RootPointerOfValue then maps to the
        // default pointer.
        value.Assign(iterator->GetValue());
    }
    return value;
}

ObjectLayout::Pointer FileLayoutManagerCommon::RootPointerOfValue(const ConstTuple& value) const
{
    // Checked here: the version-3 helper reads the whole value as a pointer and refuses an empty
    // one, which is what a file without a record has.
    if (value.IsEmpty())
    {
        return ObjectLayout::Pointer();
    }
    // A record can exist and still hold no root pointer; the helper then returns an empty optional
    // and the default pointer stands in.
    return layoutHelper->ParseRootPointerValue(value).value_or(ObjectLayout::Pointer());
}

ObjectLayout::Pointer FileLayoutManagerCommon::GetRootPointer(const FileId& id,
                                                              const std::int32_t& snapshotId) const
{
    return RootPointerOfValue(GetLayoutValue(id, snapshotId));
}

LayoutInfo FileLayoutManagerCommon::GetLayoutInfo(const FileId& id,
                                                  const std::int32_t& snapshotId) const
{
    LayoutInfo info;
    const std::unique_ptr<TupleIterator> iterator = keyStore->GetIterator(
        AtSnapshot(KeyRangeQuery(layoutHelper->MakeLayoutRange(id)), snapshotId));
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        // Each record adds its part to the same info, so the result is complete only after the
        // whole range is read; an empty range returns the info as constructed.
        layoutHelper->ParseLayoutRecord(iterator->GetKey(), iterator->GetValue(), info);
    }
    return info;
}

std::vector<ObjectLayout::Pointer> FileLayoutManagerCommon::ListRootPointers(const FileId& id) const
{
    // Uses the factory and not keyStore, because older versions of the key have to be listed too.
    const std::unique_ptr<TupleIterator> iterator =
        iteratorFactory(AtSnapshot(MakeSingleKeyQuery(layoutHelper->MakeRootPointerKey(id)), -1));
    if (!iterator)
    {
        // An empty list here would let the log store collect objects that are still in use.
        THROW_EXCEPTION(NotImplementedException("The metadata store serves no stored records."),
                        id);
    }
    std::vector<ObjectLayout::Pointer> pointers;
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        ObjectLayout::Pointer pointer = RootPointerOfValue(iterator->GetValue());
        // Empty values and records without a root pointer both arrive here as the default pointer.
        // For example, stored versions holding A, none and A give the list A, A.
        if (!PointsToSamePlace(pointer, ObjectLayout::Pointer()))
        {
            pointers.push_back(pointer);
        }
    }
    return pointers;
}

void FileLayoutManagerCommon::PutAndCommit(const ConstTuple& key, const ConstTuple& value) const
{
    std::shared_ptr<TupleWriteBatch> batch = keyStore->CreateWriteBatch();
    batch->Put(key, value);
    keyStore->Commit(std::move(batch));
}

void FileLayoutManagerCommon::WriteRootPointer(const FileId& id,
                                               const ObjectLayout::Pointer& pointer) const
{
    PutAndCommit(layoutHelper->MakeRootPointerKey(id), layoutHelper->MakeRootPointerValue(pointer));
}

void FileLayoutManagerCommon::DeleteLayout(const FileId& id) const
{
    // Removes the whole record that GetLayoutValue reads, not just the pointer in it, so
    // GetRootPointer on the live data gives the default pointer afterwards.
    std::shared_ptr<TupleWriteBatch> batch = keyStore->CreateWriteBatch();
    batch->Delete(layoutHelper->MakeRootPointerKey(id));
    keyStore->Commit(std::move(batch));
}

void FileLayoutManagerCommon::MarkForGc(const FileId& id,
                                        const ObjectLayout::Pointer& pointer) const
{
    // Leaves the root pointer record alone. A caller that also replaces the root pointer does so
    // with WriteRootPointer, which is a separate commit, so the two changes are not atomic.
    PutAndCommit(layoutHelper->MakeObjectRecordKey(id, pointer),
                 layoutHelper->MakeObjectRecordValue(pointer));
}

void FileLayoutManager::WriteLayoutBasePointer(const FileId& id,
                                               const ObjectLayout::BasePointer& basePointer,
                                               const ExternalFileMetadata& /*metadata*/) const
{
    PutAndCommit(LayoutHelper().MakeBasePointerKey(id),
                 LayoutHelper().MakeBasePointerValue(basePointer));
}

namespace V10 {

void FileLayoutManager::WriteLayoutBasePointer(const FileId& id,
                                               const ObjectLayout::BasePointer& basePointer,
                                               const ExternalFileMetadata& metadata) const
{
    // The value goes under the same key that WriteRootPointer uses, so it has to be the helper's
    // partial value or the root pointer stored there would be lost. It is built before
    // PutAndCommit creates a batch, so a refusal by the helper leaves the store as it was.
    const Tuple value = LayoutHelper().MakeExternalMetadataValue(basePointer, metadata);
    PutAndCommit(LayoutHelper().MakeRootPointerKey(id), value);
}

} // namespace V10
