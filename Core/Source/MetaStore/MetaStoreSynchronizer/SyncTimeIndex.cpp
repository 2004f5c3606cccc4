#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/KeySpace.h"

namespace SyncTimeIndex {

BoxedKeyValue MakeEntry(const Version& version, const ConstBoxedKey& key,
                        const ConstBoxedValue& value)
{
    return BoxedKeyValue(BoxedKey(KeySpaces::SyncTimeIndex, MakeTuple(version, key.GetBoxedKey())),
                         BoxedValue::FromValue(value.GetBoxedValue()));
}

BoxedKey MakeSyncTimeTupleMin(const Version& version)
{
    return BoxedKey(KeySpaces::SyncTimeIndex, MakeTuple(version, TupleElement::Min()));
}

BoxedKey MakeSyncTimeTupleMax(const Version& version)
{
    return BoxedKey(KeySpaces::SyncTimeIndex, MakeTuple(version, TupleElement::Max()));
}

BoxedRange MakeRange(const Version& from, const Version& to)
{
    return BoxedRange(MakeSyncTimeTupleMin(from), MakeSyncTimeTupleMax(to));
}

Version GetTransactionVersion(const ConstBoxedKey& entryKey)
{
    const ConstTuple key = entryKey.GetKey();
    if (key.Count() < 2 || key.Get(0).GetType() != TupleElementType::Version ||
        key.Get(1).GetType() != TupleElementType::Tuple)
    {
        THROW_EXCEPTION(BadValueException(), entryKey.ToString());
    }
    return key.Get(0).AsVersion();
}

ConstBoxedKey GetIndexedKey(const ConstBoxedKey& entryKey)
{
    const ConstTuple key = entryKey.GetKey();
    if (key.Count() < 2 || key.Get(1).GetType() != TupleElementType::Tuple)
    {
        THROW_EXCEPTION(BadValueException(), entryKey.ToString());
    }
    return ConstBoxedKey(ConstTuple(key.Get(1).AsMemRange()));
}

ConstBoxedValue GetIndexedValue(const ConstBoxedValue& entryValue)
{
    return ConstBoxedValue(entryValue.GetValue());
}

} // namespace SyncTimeIndex
