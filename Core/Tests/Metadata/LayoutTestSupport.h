#pragma once

// Layout pieces the metadata tests share: a descriptor pointer told apart by one id byte, and
// records handed out in a fixed order as a store's record history yields them.

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleIterator.h"
#include "ObjectLayout/Pointer.h"

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace MetadataTest {

inline ObjectLayout::Pointer MakeDescriptorPointer(std::uint8_t idByte, NodeId node,
                                                   std::uint64_t counter)
{
    ObjectLayout::Pointer pointer;
    pointer.physId =
        boost::uuids::uuid{{idByte, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    pointer.type = ObjectLayout::Pointer::Type::Descriptor;
    pointer.data = {2, 64};
    pointer.ver = Version(node, counter);
    return pointer;
}

// Plain records in the given order, duplicates allowed.
class RecordList : public TupleIterator
{
public:
    explicit RecordList(std::vector<std::pair<Tuple, Tuple>> records)
        : records(std::move(records))
    {}

    bool IsValid() const override { return position < records.size(); }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstTuple GetKey() const override { return records.at(position).first; }
    ConstTuple GetValue() const override { return records.at(position).second; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }

private:
    std::vector<std::pair<Tuple, Tuple>> records;
    std::size_t position = 0;
};

} // namespace MetadataTest
