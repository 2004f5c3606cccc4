/*
 * Builds and decodes the keys, values and key ranges of the page map's records, without reading or
 * writing a store itself. Each value builder has a reader that relies on the same element order,
 * so the two must change together, and new elements can only go at the end if older records are to
 * stay readable. Ranges include both bounds, so an exclusive end is turned into end - 1, and the
 * Begin and End placeholders stand in for elements left open.
 */
#include "BlockStore/Cache/PageMapRecords.h"

#include "BlockStore/Cache/CacheRecords.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <array>
#include <stdexcept>

namespace BlockStore::PageMapRecords {

using CacheRecords::MakeRange;

namespace PageMapRecordsLocal {

TupleElement Begin()
{
    return TupleElement::Min();
}

TupleElement End()
{
    return TupleElement::Max();
}

// Elements are read as 64-bit numbers; the fields read through here are written as 32-bit ones, so
// the narrowing loses nothing for them.
std::uint32_t UInt32Of(const TupleElement& element)
{
    return static_cast<std::uint32_t>(element.ScalarAsUint64());
}

// A Version element's value; the element reads any bytes as one, so a damaged record is caught
// here, with the kind of error the element's other readers throw.
Version VersionOf(const TupleElement& element)
{
    if (element.GetType() != TupleElementType::Version)
    {
        THROW_EXCEPTION(std::runtime_error("TupleElement is not a version"),
                        static_cast<unsigned>(element.GetType()));
    }
    return element.AsVersion();
}

// File ids are read back through a Version element, so an element of another type fails with the
// error of VersionOf.
FileId FileIdOf(const TupleElement& element)
{
    return FileId(VersionOf(element));
}

// The live snapshot id for 0 as well: older records wrote 0 for live pages.
std::uint32_t StoredSnapshot(std::uint32_t snapshotId)
{
    return snapshotId == 0 ? PageDescriptor::liveSnapshot : snapshotId;
}

// The first elements of a tuple in one walk (ConstTuple::Get walks from the start for each one);
// throws std::out_of_range, as Get does, when the tuple has fewer than `required`.
template <std::size_t N>
std::size_t ReadElements(const ConstTuple& tuple, std::size_t required,
                         std::array<TupleElement, N>& elements)
{
    // Stops after N elements, so extra ones at the end are ignored, and array slots beyond the
    // returned count keep their default. Callers must check the count before using an optional
    // element.
    std::size_t count = 0;
    for (TupleElementIterator it(tuple); !it.IsEnd() && count < N; it.Next())
    {
        elements[count++] = it.Get();
    }
    if (count < required)
    {
        THROW_EXCEPTION(std::out_of_range("elementIndex too big"), count, required);
    }
    return count;
}

// With the object index prefix and elements = 3 the bounds are ("O", Begin, Begin, Begin) and
// ("O", End, End, End). One placeholder is enough where the first element after the prefix already
// decides the order.
KeyRange WholePrefix(std::string_view prefix, int elements)
{
    Tuple first = MakeTuple(prefix);
    Tuple last = MakeTuple(prefix);
    for (int index = 0; index < elements; ++index)
    {
        first.Append(Begin());
        last.Append(End());
    }
    return MakeRange(first, last);
}

} // namespace PageMapRecordsLocal

using PageMapRecordsLocal::Begin;
using PageMapRecordsLocal::End;
using PageMapRecordsLocal::FileIdOf;
using PageMapRecordsLocal::ReadElements;
using PageMapRecordsLocal::UInt32Of;
using PageMapRecordsLocal::VersionOf;
using PageMapRecordsLocal::WholePrefix;

Tuple MapKey(std::uint8_t index)
{
    return CacheRecords::FixedKey(CacheRecords::pageMapPrefix, index);
}

// A snapshot key wraps the whole live key as its last element: snapshot 5, block 9 of file F gives
// ("SN", 5, ("A", F, 9)). Snapshot 0 is not treated as live here; DecodePhysical translates it
// before a descriptor reaches this method.
Tuple LogicalKey(const FileId& objectId, std::uint32_t snapshotId, std::uint32_t blockId)
{
    if (snapshotId == PageDescriptor::liveSnapshot)
    {
        return MakeTuple(CacheRecords::livePagePrefix, objectId, blockId);
    }
    const Tuple inner = MakeTuple(CacheRecords::livePagePrefix, objectId, blockId);
    return MakeTuple(CacheRecords::snapshotPagePrefix, snapshotId, static_cast<ConstTuple>(inner));
}

Tuple LogicalKey(const PageDescriptor& page)
{
    return LogicalKey(page.objectId, page.snapshotId, page.blockId);
}

Tuple LogicalValue(const PageDescriptor& page)
{
    return MakeTuple(page.pageId, page.storedBytes, page.version,
                     static_cast<std::uint8_t>(page.pinned ? 1 : 0));
}

void ApplyLogicalValue(const ConstTuple& value, PageDescriptor& page)
{
    std::array<TupleElement, 4> elements;
    // Three elements are required and the fourth is optional, so a shorter, older value decodes as
    // not pinned.
    const std::size_t count = ReadElements(value, 3, elements);
    page.pageId = elements[0].ScalarAsUint64();
    page.storedBytes = UInt32Of(elements[1]);
    page.version = VersionOf(elements[2]);
    page.pinned = count > 3 && elements[3].ScalarAsUint64() == 1;
}

PageDescriptor DecodeLogical(const ConstTuple& key, const ConstTuple& value)
{
    PageDescriptor page;
    const TupleElement third = key.Get(2);
    // The type of element 2 tells the two layouts apart: a nested tuple in a snapshot key, the
    // block id in a live key. The nested tuple starts with its own prefix, so its object and block
    // are elements 1 and 2. In the live case snapshotId keeps its default, the live id.
    if (third.GetType() == TupleElementType::Tuple)
    {
        const ConstTuple inner(third.AsMemRange());
        page.snapshotId = UInt32Of(key.Get(1));
        page.objectId = FileIdOf(inner.Get(1));
        page.blockId = UInt32Of(inner.Get(2));
    }
    else
    {
        page.objectId = FileIdOf(key.Get(1));
        page.blockId = UInt32Of(third);
    }
    ApplyLogicalValue(value, page);
    return page;
}

Tuple PhysicalKey(std::uint64_t pageId)
{
    return MakeTuple(CacheRecords::physicalPagePrefix, pageId);
}

// Snapshot and pinned come last because DecodePhysical treats just these two as optional. The page
// id is not in the value; it is taken from the key.
Tuple PhysicalValue(const PageDescriptor& page)
{
    return MakeTuple(page.objectId, page.blockId, page.storedBytes,
                     MemRange(page.checksum.data(), page.checksum.size()), page.version,
                     page.snapshotId, static_cast<std::uint8_t>(page.pinned ? 1 : 0));
}

PageDescriptor DecodePhysical(const ConstTuple& key, const ConstTuple& value)
{
    std::array<TupleElement, 7> elements;
    const std::size_t count = ReadElements(value, 5, elements);
    PageDescriptor page;
    page.pageId = PageOf(key);
    page.objectId = FileIdOf(elements[0]);
    page.blockId = UInt32Of(elements[1]);
    page.storedBytes = UInt32Of(elements[2]);
    page.checksum = elements[3].TextAsString();
    page.version = VersionOf(elements[4]);
    // A value of five elements keeps the default live snapshot and is not pinned; one of six has a
    // snapshot but is still not pinned.
    if (count > 5)
    {
        page.snapshotId = PageMapRecordsLocal::StoredSnapshot(UInt32Of(elements[5]));
    }
    page.pinned = count > 6 && elements[6].ScalarAsUint64() == 1;
    return page;
}

std::uint64_t PageOf(const ConstTuple& key)
{
    return key.Get(1).ScalarAsUint64();
}

Tuple DirtyKey(std::uint64_t pageId)
{
    return MakeTuple(CacheRecords::dirtyPagePrefix, pageId);
}

Tuple DirtyValue(std::uint64_t modTime)
{
    return MakeTuple(modTime, MemRange());
}

std::uint64_t DirtyTimeOf(const ConstTuple& value)
{
    return value.Get(0).ScalarAsUint64();
}

// Time stands before page, so a scan within one file yields its pages oldest first, with the page
// id separating pages of equal time.
Tuple ObjectDirtyKey(const FileId& objectId, std::uint64_t modTime, std::uint64_t pageId)
{
    return MakeTuple(CacheRecords::objectDirtyPrefix, objectId, modTime, pageId);
}

// Without the object in the key, the same order runs across the pages of all files.
Tuple TimeDirtyKey(std::uint64_t modTime, std::uint64_t pageId)
{
    return MakeTuple(CacheRecords::timeDirtyPrefix, modTime, pageId);
}

ObjectDirtyEntry DecodeObjectDirtyKey(const ConstTuple& key)
{
    return {FileIdOf(key.Get(1)), key.Get(2).ScalarAsUint64(), key.Get(3).ScalarAsUint64()};
}

TimeDirtyEntry DecodeTimeDirtyKey(const ConstTuple& key)
{
    return {key.Get(1).ScalarAsUint64(), key.Get(2).ScalarAsUint64()};
}

KeyRange AllLive()
{
    return WholePrefix(CacheRecords::livePagePrefix, 1);
}

KeyRange AllSnapshots()
{
    return WholePrefix(CacheRecords::snapshotPagePrefix, 1);
}

// Blocks [4, 8) give the bounds 4 and 7. An empty interval such as [4, 4) would give 4 and 3, an
// upper bound below the lower one.
KeyRange ObjectBlocks(const FileId& objectId, std::uint32_t snapshotId,
                      const BlockInterval& interval)
{
    return MakeRange(LogicalKey(objectId, snapshotId, interval.first),
                     LogicalKey(objectId, snapshotId, interval.end - 1));
}

KeyRange LiveFrom(const FileId& objectId, std::uint32_t blockId)
{
    return MakeRange(LogicalKey(objectId, PageDescriptor::liveSnapshot, blockId),
                     MakeTuple(CacheRecords::livePagePrefix, End(), End()));
}

KeyRange AllPhysical()
{
    return WholePrefix(CacheRecords::physicalPagePrefix, 1);
}

KeyRange PhysicalFrom(std::uint64_t pageId)
{
    return MakeRange(PhysicalKey(pageId), MakeTuple(CacheRecords::physicalPagePrefix, End()));
}

KeyRange AllDirty()
{
    return WholePrefix(CacheRecords::dirtyPagePrefix, 1);
}

// Pages [10, 12) give the bounds 10 and 11.
KeyRange DirtyPages(std::uint64_t first, std::uint64_t end)
{
    return MakeRange(DirtyKey(first), DirtyKey(end - 1));
}

KeyRange AllObjectDirty()
{
    return WholePrefix(CacheRecords::objectDirtyPrefix, 3);
}

KeyRange ObjectDirty(const FileId& objectId)
{
    return MakeRange(MakeTuple(CacheRecords::objectDirtyPrefix, objectId, Begin(), Begin()),
                     MakeTuple(CacheRecords::objectDirtyPrefix, objectId, End(), End()));
}

// With toTime 50 the upper bound is time 49 with any page, so everything stamped 49 is included.
// With toTime 0 the unsigned subtraction gives the largest 64-bit value, which leaves the time
// open.
KeyRange ObjectDirtyFrom(const FileId& objectId, std::uint64_t fromTime, std::uint64_t fromPageId,
                         std::uint64_t toTime)
{
    return MakeRange(ObjectDirtyKey(objectId, fromTime, fromPageId),
                     MakeTuple(CacheRecords::objectDirtyPrefix, objectId, toTime - 1, End()));
}

KeyRange AllTimeDirty()
{
    return WholePrefix(CacheRecords::timeDirtyPrefix, 2);
}

// The page id limits only the first time: starting from (20, 3) leaves out (20, 2) but includes
// (21, 0). The upper bound works as in ObjectDirtyFrom.
KeyRange TimeDirtyFrom(std::uint64_t fromTime, std::uint64_t fromPageId, std::uint64_t toTime)
{
    return MakeRange(TimeDirtyKey(fromTime, fromPageId),
                     MakeTuple(CacheRecords::timeDirtyPrefix, toTime - 1, End()));
}

// The ("MM", index) records are in none of these ranges, so deleting them all leaves the marker
// and counters in place.
std::vector<KeyRange> AllPageRanges()
{
    std::vector<KeyRange> ranges;
    ranges.push_back(AllLive());
    ranges.push_back(AllSnapshots());
    ranges.push_back(AllPhysical());
    ranges.push_back(AllDirty());
    ranges.push_back(AllObjectDirty());
    ranges.push_back(AllTimeDirty());
    return ranges;
}

} // namespace BlockStore::PageMapRecords
