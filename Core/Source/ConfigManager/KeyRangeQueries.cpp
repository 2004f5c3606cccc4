#include "ConfigManager/KeyRangeQueries.h"

#include <utility>

std::function<bool(const ConstTuple&)> MakeNotificationFilter(const TupleRange& range)
{
    return [range](const ConstTuple& key) {
        return range.begin.Compare(key) <= 0 && key.Compare(range.end) <= 0;
    };
}

KeyRangeQuery MakePrefixRangeQuery(const Tuple& prefix)
{
    Tuple end = prefix + TupleElement::Max();
    return KeyRangeQuery(TupleRange(Tuple(prefix), std::move(end)));
}

KeyRangeQuery MakeSingleKeyQuery(const Tuple& key)
{
    return KeyRangeQuery(TupleRange(key, key));
}
