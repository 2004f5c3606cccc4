#include "KeyStore/SnapshotManager/SnapshotKeys.h"

#include "Common/Tuple/TupleElement.h"

Tuple MakeSnapshotKey(std::uint32_t id)
{
    return MakeTuple(SnapshotKeySpace::Space, SnapshotKeySpace::SnapshotKind, id);
}

TupleRange MakeSnapshotsRange()
{
    return TupleRange(
        MakeTuple(SnapshotKeySpace::Space, SnapshotKeySpace::SnapshotKind, TupleElement::Min()),
        MakeTuple(SnapshotKeySpace::Space, SnapshotKeySpace::SnapshotKind, TupleElement::Max()));
}

Tuple MakeNextSnapshotIdKey()
{
    return MakeTuple(SnapshotKeySpace::Space, SnapshotKeySpace::NextIdKind,
                     std::string_view("nextId"));
}

Tuple MakeNextSnapshotIdValue(std::uint32_t nextId)
{
    return MakeTuple(nextId);
}

std::uint32_t GetSnapshotIdFromKey(const ConstTuple& key)
{
    return static_cast<std::uint32_t>(key.Get(2).ScalarAsUint64());
}

bool IsSnapshotKey(const ConstTuple& key)
{
    TupleElementIterator elements(key);
    if (elements.IsEnd())
    {
        return false;
    }
    const TupleElement space = elements.Get();
    if (space.GetType() != TupleElementType::UInt8 || space.GetWord() != SnapshotKeySpace::Space)
    {
        return false;
    }
    elements.Next();
    // The byte after element 1's type code, whatever that type is.
    const std::uint64_t payload = elements.GetPosition() + 1;
    return payload < key.GetSize() &&
           static_cast<std::uint8_t>(key.GetData()[payload]) == SnapshotKeySpace::SnapshotKind;
}
