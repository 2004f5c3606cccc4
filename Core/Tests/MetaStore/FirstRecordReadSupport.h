#pragma once

// Reads one record of a range through a tuple store both ways, the iterator's first record and
// the read in place, into comparable outcomes: the record's texts, nothing, or the
// BadValueException it threw. Visited also checks that the visitor ran exactly when the read
// says it found a record.

#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/StageChainTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace FirstRecordReadSupport {

using StageChainTest::Text;

// What one read found: the record's texts, nothing, or the error it threw.
struct Found
{
    std::optional<std::pair<std::string, std::string>> record;
    std::string error;

    friend bool operator==(const Found& left, const Found& right)
    {
        return left.record == right.record && left.error == right.error;
    }
    friend std::ostream& operator<<(std::ostream& out, const Found& found)
    {
        if (!found.error.empty())
        {
            return out << "error " << found.error;
        }
        return found.record ? out << found.record->first << " = " << found.record->second
                            : out << "nothing";
    }
};

template <typename Read>
Found Catch(Read read)
{
    Found found;
    try
    {
        read(found);
    }
    catch (const ExceptionWrapper<BadValueException>& error)
    {
        found.error = std::string("BadValueException: ") + error.what();
    }
    return found;
}

inline Found ThroughIterator(const TupleKeyStore& store, const TupleRange& range)
{
    return Catch([&](Found& found) {
        const auto iterator = store.GetIterator(KeyRangeQuery::FromRange(range));
        if (iterator->IsValid())
        {
            // Key first, then value, as the single read unboxes them.
            std::string key = Text(iterator->GetKey());
            found.record.emplace(std::move(key), Text(iterator->GetValue()));
        }
    });
}

inline Found Visited(const TupleKeyStore& store, const TupleRange& range)
{
    return Catch([&](Found& found) {
        int calls = 0;
        const bool any =
            store.VisitFirst(range, [&](const ConstTuple& key, const ConstTuple& value) {
                ++calls;
                found.record.emplace(Text(key), Text(value));
            });
        EXPECT_EQ(any, found.record.has_value());
        EXPECT_EQ(calls, any ? 1 : 0);
    });
}

// The first record of a query, copied out by GetFirstRecord.
inline Found CopiedOut(const TupleKeyStore& store, const KeyRangeQuery& query)
{
    return Catch([&](Found& found) {
        if (const std::optional<KeyValue> first = store.GetFirstRecord(query))
        {
            found.record.emplace(Text(first->key), Text(first->value));
        }
    });
}

// The iterator's first record of a query that may carry limits, a resume key or a snapshot.
inline Found ThroughIterator(const TupleKeyStore& store, const KeyRangeQuery& query)
{
    return Catch([&](Found& found) {
        const auto iterator = store.GetIterator(query);
        if (iterator->IsValid())
        {
            std::string key = Text(iterator->GetKey());
            found.record.emplace(std::move(key), Text(iterator->GetValue()));
        }
    });
}

} // namespace FirstRecordReadSupport
