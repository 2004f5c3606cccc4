#pragma once

#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/BoxedKey.h"

#include <iosfwd>
#include <string>

// A closed range of boxed keys: every key k with begin <= k <= end. A range whose begin lies
// after its end is kept as given; building one logs a warning "Invalid range: " with its text.
struct BoxedRange
{
    BoxedRange() = default;

    // Takes both bounds over and checks their order.
    BoxedRange(BoxedKey&& beginKey, BoxedKey&& endKey);

    // Copies both bounds and checks their order.
    static BoxedRange FromKeys(const ConstBoxedKey& beginKey, const ConstBoxedKey& endKey);

    // The range that holds exactly the key.
    static BoxedRange ForKey(const ConstBoxedKey& key);
    static BoxedRange ForKey(BoxedKey&& key);

    // Every key of the space that has an unboxed key: from (space, Min) to (space, Max).
    static BoxedRange ForKeySpace(KeySpace space);

    // Every key that extends the prefix, the prefix itself not included. Throws
    // BadValueException for a bad prefix.
    static BoxedRange ForPrefix(const ConstBoxedKey& prefix);

    // Both plain key tuples boxed into the App space.
    static BoxedRange FromTuples(const ConstTuple& beginKey, const ConstTuple& endKey);

    // Both bounds of a tuple range boxed into the space.
    static BoxedRange FromTupleRange(const TupleRange& range, KeySpace space = KeySpaces::App);

    // Both bounds of a byte-key range, read as tuples and boxed into the App space.
    static BoxedRange FromKeyRange(const KeyRange& range);

    // Copies of the unboxed keys of both bounds. Throw BadValueException for a bad bound.
    TupleRange ToTupleRange() const;
    KeyRange ToKeyRange() const;

    // Copies of the whole boxed bytes of both bounds. Throws BadValueException for a bad bound.
    KeyRange ToBoxedKeyRange() const;

    bool IsSingleKey() const { return begin == end; }

    friend bool operator==(const BoxedRange& left, const BoxedRange& right)
    {
        return left.begin == right.begin && left.end == right.end;
    }
    friend bool operator!=(const BoxedRange& left, const BoxedRange& right)
    {
        return left.begin != right.begin || left.end != right.end;
    }

    // "{" begin text ", " end text "}".
    void Print(std::ostream& stream) const;
    std::string ToString() const;

    BoxedKey begin;
    BoxedKey end;

private:
    // Logs the warning when begin <= end does not hold.
    void CheckOrder() const;
};

std::ostream& operator<<(std::ostream& stream, const BoxedRange& range);
