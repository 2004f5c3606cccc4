/*
 * Lists the root pointers stored for a file by walking an iterator over that file's key, and
 * refuses to write base pointers. The listing goes through the iterator factory held here, not
 * through the query function or the key store, which are handed to the base class.
 */
#include "Metadata/V3/FileLayoutManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <utility>

namespace V3 {

FileLayoutManager::FileLayoutManager(std::unique_ptr<TupleKeyStore> keyStore,
                                     IteratorFactory queryFunction,
                                     const ObjectLayout::LayoutKvHelperBase& layoutHelper,
                                     const IteratorFactory& iteratorFactory)
    : FileLayoutManagerCommon(std::shared_ptr<TupleKeyStore>(std::move(keyStore)),
                              std::move(queryFunction), layoutHelper)
    , iteratorFactory(iteratorFactory)
{}

std::vector<ObjectLayout::Pointer> FileLayoutManager::ListRootPointers(const FileId& id) const
{
    const Tuple key = LayoutHelper().MakeRootPointerKey(id);
    // Both ends of the range are the same key, so the iterator can give several stored versions of
    // one record but no other file's.
    const std::unique_ptr<TupleIterator> iterator =
        iteratorFactory(KeyRangeQuery(TupleRange(key, key)));
    // A null iterator and one that starts out invalid mean different things: the first throws, the
    // second gives an empty list.
    if (!iterator)
    {
        THROW_EXCEPTION(NotImplementedException("The metadata store serves no stored records."),
                        id);
    }
    std::vector<ObjectLayout::Pointer> pointers;
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        pointers.push_back(RootPointerOfValue(iterator->GetValue()));
    }
    return pointers;
}

void FileLayoutManager::WriteLayoutBasePointer(const FileId& id,
                                               const ObjectLayout::BasePointer& /*basePointer*/,
                                               const ExternalFileMetadata& /*metadata*/) const
{
    THROW_EXCEPTION(FilespaceVersionException(
                        "WriteLayoutBasePointer is not supported in this filespace version."),
                    id);
}

} // namespace V3
