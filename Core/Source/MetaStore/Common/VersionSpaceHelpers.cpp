/*
 * Reads the state and times carried by boxed values and builds and parses the record that keeps a
 * node's modification time. The state tests all go through GetValueState, so its default for a
 * missing state decides them too. MakeModTimeValue and ParseModTimeValue share one layout, the
 * Version at index 0 of the tuple, and must change together.
 */
#include "MetaStore/Common/VersionSpaceHelpers.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/ZeroVersion.h"

std::uint8_t GetValueState(const ConstBoxedValue& value)
{
    return value.GetState().value_or(ConstBoxedValue::LiveState);
}

bool IsLiveValue(const ConstBoxedValue& value)
{
    return GetValueState(value) == ConstBoxedValue::LiveState;
}

bool IsDeletedValue(const ConstBoxedValue& value)
{
    return GetValueState(value) == ConstBoxedValue::DeletedState;
}

bool HasLiveValue(const BoxedKeyValue& keyValue)
{
    return IsLiveValue(keyValue.value);
}

Version GetValueModTime(const BoxedKeyValue& keyValue)
{
    return keyValue.value.GetMTime().value_or(ZeroVersion);
}

Version GetStoreTimeOrZero(const ConstBoxedKey&, const ConstBoxedValue& value)
{
    return value.GetSTime().value_or(ZeroVersion);
}

BoxedKey MakeModTimeKey(NodeId nodeId)
{
    return BoxedKey(KeySpaces::VerModTime, MakeTuple(static_cast<std::uint32_t>(nodeId)));
}

BoxedValue MakeModTimeValue(const Version& time)
{
    return BoxedValue::FromValue(MakeTuple(time));
}

Version ParseModTimeValue(const ConstBoxedValue& value)
{
    const TupleElement element = value.GetValue().Get(0);
    // Checked before the conversion, so a tuple such as (7) ends in BadValueException with its
    // type number in the text.
    if (element.GetType() != TupleElementType::Version)
    {
        THROW_EXCEPTION(BadValueException(), "modification time of type",
                        static_cast<int>(element.GetType()));
    }
    return element.AsVersion();
}
