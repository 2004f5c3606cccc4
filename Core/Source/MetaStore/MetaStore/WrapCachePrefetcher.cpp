/*
 * Lets a prefetcher that knows only tuples work behind the stage interface. The wrapper built here
 * owns it and translates in one direction, from boxed ranges and records to tuple ones, before
 * each forwarded call. It keeps no state of its own between calls.
 */
#include "MetaStore/Common/Iterators/UnboxedTupleBidirectionalIteratorAdapter.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/MetaStore/MetaStore.h"

std::unique_ptr<StageCachePrefetcher>
MetaStore::WrapCachePrefetcher(std::unique_ptr<CachePrefetcher> prefetcher,
                               CachePrefetcherContext* context)
{
    // Hands the stages' queries and fetched data over the user's records to a prefetcher written
    // against tuples; everything of the other key spaces is the stages' own and is not passed.
    class BoxingWrappedPrefetcher final : public StageCachePrefetcher
    {
    public:
        explicit BoxingWrappedPrefetcher(std::unique_ptr<CachePrefetcher> wrapped) noexcept
            : prefetcher(std::move(wrapped))
        {}

        void OnStageQuery(const StageQuery& query) override
        {
            // The key space of the range's begin alone decides.
            if (query.range.begin.GetSpace() != KeySpaces::App)
            {
                return;
            }
            // Range, snapshot and both limits are carried over; the query's flags and resume key
            // are not.
            KeyRangeQuery userQuery(query.range.ToTupleRange());
            userQuery.snapshotId = query.snapshotId;
            userQuery.maxKeys = query.limits.maxKeys;
            userQuery.maxSize = query.limits.maxSize;
            prefetcher->OnQuery(userQuery);
        }

        void PostprocessResponse(PrefetchContext context, std::uint32_t snapshot,
                                 const StageDataSet& data) override
        {
            std::vector<TupleKeyRangeData> userData;
            for (const StageKeyRangeData& element : data)
            {
                if (element.GetRange().begin.GetSpace() != KeySpaces::App)
                {
                    continue;
                }
                auto records =
                    std::make_unique<UnboxedTupleBidirectionalIteratorAdapter>(element.GetData());
                // Puts the iterator on its first record, so the prefetcher receives it already
                // positioned.
                records->MoveFirst();
                userData.push_back(TupleKeyRangeData{element.GetRange().ToTupleRange(),
                                                     std::move(records), Tuple()});
            }
            // Called even when nothing was kept: of three elements with one in App the list holds
            // one, and with none it is empty.
            prefetcher->PostprocessResponse(context, snapshot, userData);
        }

    private:
        std::unique_ptr<CachePrefetcher> prefetcher;
    };

    // Has to come before the move below, which leaves this pointer null. The prefetcher passed in
    // must not be null.
    prefetcher->SetContext(context);
    return std::make_unique<BoxingWrappedPrefetcher>(std::move(prefetcher));
}
