#pragma once

#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace V3 {

// A TupleIterator over a list of raw records that it owns, such as one transaction taken with
// ReadTransaction; starts on the first record. Used by one thread at a time.
class RawRecordListIterator final : public TupleIterator
{
public:
    explicit RawRecordListIterator(std::vector<RawRecord> records)
        : records(std::move(records))
    {}

    bool IsValid() const override { return position < records.size(); }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    // REQUIRES: IsValid().
    ConstTuple GetKey() const override { return records[position].key; }
    ConstTuple GetValue() const override { return records[position].value; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }

private:
    std::vector<RawRecord> records;
    std::size_t position = 0;
};

} // namespace V3
