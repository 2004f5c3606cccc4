/*
 * Converts a procedure's answer from boxed to tuple terms, copying the records of each range, so
 * the source answer keeps its iterators and the two share none.
 */
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/Iterators/UnboxedTupleBidirectionalIteratorAdapter.h"
#include "MetaStore/Common/MetaStoreCommon.h"

namespace MetaStoreCommon {
MetaStoreProcResult ToMetaStoreProcResult(const StageProcResult& result)
{
    MetaStoreProcResult converted;
    converted.status.Assign(result.status);
    converted.result.Assign(result.result);
    converted.storeTime = result.storeTime;
    converted.data.reserve(result.data.size());
    for (const StageKeyRangeData& range : result.data)
    {
        std::unique_ptr<StagePersistentIterator> records;
        if (StageIterator* source = range.GetData())
        {
            // No limiter, so the whole range is copied; this moves the source iterator's position
            // even though `result` is const.
            records = std::make_unique<StagePersistentIterator>(*source, nullptr);
        }
        else
        {
            // A range without an iterator gets an empty one: the first record has no key, which
            // marks the end.
            records =
                std::make_unique<StagePersistentIterator>([] { return BoxedKeyValue(); }, nullptr);
        }
        // The covered range wins over the requested one: a request for a to z cut short at m is
        // reported as a to m.
        TupleKeyRangeData entry{range.GetRange().ToTupleRange(),
                                std::make_unique<UnboxedTupleBidirectionalIteratorAdapter>(
                                    std::unique_ptr<StageIterator>(std::move(records))),
                                Tuple()};
        entry.cursor.Assign(range.GetCursor());
        converted.data.push_back(std::move(entry));
    }
    return converted;
}
} // namespace MetaStoreCommon
