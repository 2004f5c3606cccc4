/*
 * Builds owned key/value pairs from views, encoded tuples or moved parts, and measures and prints
 * them. Copying and parsing are left to BoxedKey and BoxedValue, and both text forms go through
 * Print.
 */
#include "MetaStore/Common/BoxedKeyValue.h"

#include <ostream>
#include <sstream>

BoxedKeyValue::BoxedKeyValue(const ConstBoxedKey& boxedKey, const ConstBoxedValue& boxedValue)
    : key(boxedKey)
    , value(boxedValue)
{}

BoxedKeyValue::BoxedKeyValue(const ConstTuple& boxedKey, const ConstTuple& boxedValue)
    : key(boxedKey)
    , value(boxedValue)
{}

BoxedKeyValue::BoxedKeyValue(BoxedKey&& boxedKey, BoxedValue&& boxedValue) noexcept
    : key(std::move(boxedKey))
    , value(std::move(boxedValue))
{}

BoxedKeyValue BoxedKeyValue::Make(KeySpace space, const ConstTuple& keyTuple,
                                  const ConstTuple& valueTuple, const BoxedKeyValue* versionSource)
{
    // The space becomes part of the key's bytes; without a versionSource the value carries no
    // version elements, only the wrapped value tuple.
    return BoxedKeyValue(BoxedKey(space, keyTuple),
                         BoxedValue::FromValue(valueTuple, versionSource != nullptr
                                                               ? &versionSource->value
                                                               : nullptr));
}

std::uint64_t BoxedKeyValue::GetByteSize() const
{
    // Counts encoded bytes, so the key's space element and the value's version elements are
    // included.
    return key.GetBoxedKey().GetSize() + value.GetBoxedValue().GetSize();
}

void BoxedKeyValue::Print(std::ostream& stream) const
{
    stream << key << " -> " << value;
}

std::string BoxedKeyValue::ToString() const
{
    std::ostringstream stream;
    Print(stream);
    return stream.str();
}

std::ostream& operator<<(std::ostream& stream, const BoxedKeyValue& keyValue)
{
    keyValue.Print(stream);
    return stream;
}
