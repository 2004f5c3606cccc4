/*
 * Walks the key/values of one message by index. The index leaves the entries by one step at most,
 * and then only MoveFirst or MoveLast can bring it back.
 */
#include "MetaStore/MetaStoreProxy/MetaStoreProxyIterator.h"

#include "Common/Tuple/ConstTuple.h"
#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <utility>

MetaStoreProxyIterator::MetaStoreProxyIterator(std::shared_ptr<const ResponseMessage> response,
                                               const KeyRangeDataMsg* data)
    : response(std::move(response))
    , data(data)
{}

bool MetaStoreProxyIterator::HasMore() const
{
    return data->has_result_range();
}

ConstBoxedKey MetaStoreProxyIterator::GetKey() const
{
    return ConstBoxedKey(ConstTuple(data->key_values(index).key()));
}

ConstBoxedValue MetaStoreProxyIterator::GetValue() const
{
    return ConstBoxedValue(ConstTuple(data->key_values(index).value()));
}

void MetaStoreProxyIterator::MoveNext()
{
    // With three entries, index 2 moves on to 3 and further calls leave it there.
    if (IsValid())
    {
        ++index;
    }
}

void MetaStoreProxyIterator::MovePrev()
{
    // From index 0 this reaches -1, which IsValid refuses.
    if (IsValid())
    {
        --index;
    }
}

std::int32_t MetaStoreProxyIterator::Count() const
{
    return data->key_values_size();
}
