#pragma once

#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedValue.h"

#include <cstdint>
#include <iosfwd>
#include <string>

// An owned boxed key and boxed value. A pair whose key has no unboxed part stands for "no entry"
// (the end of a producer, an index mapping without an entry).
struct BoxedKeyValue
{
    BoxedKeyValue() = default;

    // Copies of both.
    BoxedKeyValue(const ConstBoxedKey& boxedKey, const ConstBoxedValue& boxedValue);

    // Parses both encoded tuples, then copies them.
    BoxedKeyValue(const ConstTuple& boxedKey, const ConstTuple& boxedValue);

    BoxedKeyValue(BoxedKey&& boxedKey, BoxedValue&& boxedValue) noexcept;

    // The key (space, key tuple) and BoxedValue::FromValue of the value tuple, carrying over the
    // version data of the source's value when a source is given.
    static BoxedKeyValue Make(KeySpace space, const ConstTuple& keyTuple,
                              const ConstTuple& valueTuple,
                              const BoxedKeyValue* versionSource = nullptr);

    // Bytes of the boxed key plus bytes of the boxed value. Throws BadValueException when either
    // is bad.
    std::uint64_t GetByteSize() const;

    // Key text, " -> ", value text.
    void Print(std::ostream& stream) const;
    std::string ToString() const;

    BoxedKey key;
    BoxedValue value;
};

std::ostream& operator<<(std::ostream& stream, const BoxedKeyValue& keyValue);
