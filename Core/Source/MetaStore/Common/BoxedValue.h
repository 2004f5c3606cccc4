#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/ConstBoxedValue.h"

// A boxed value that owns its bytes; its view always points into its own tuple. A copy is
// independent of its source; a moved-from value is absent and bad.
class BoxedValue : public ConstBoxedValue
{
public:
    // An absent value: not bad, empty, no bytes.
    BoxedValue() noexcept = default;

    // Copies the source's bytes; a bad source gives a bad value without bytes.
    explicit BoxedValue(const ConstBoxedValue& source);

    // Parses the tuple as a ConstBoxedValue does, then copies it.
    explicit BoxedValue(const ConstTuple& tuple);

    BoxedValue(const BoxedValue& other);
    BoxedValue& operator=(const BoxedValue& other);
    BoxedValue& operator=(const ConstBoxedValue& other);
    BoxedValue(BoxedValue&& other) noexcept;
    BoxedValue& operator=(BoxedValue&& other) noexcept;
    ~BoxedValue() = default;

    // The value tuple as element 0 and, when a source is given, the source's store time,
    // modification time and state, each only when set (missing earlier elements become Empty
    // markers). Empty when the value tuple has no bytes. Throws BadValueException when the source
    // is bad.
    static BoxedValue FromValue(const ConstTuple& valueTuple,
                                const ConstBoxedValue* versionSource = nullptr);

    // Replace element 1, 2 or 3, padding missing earlier elements with Empty markers. An absent
    // value without bytes first gets an empty value tuple as element 0, so the result stays well
    // formed. Throw BadValueException when the value is bad.
    void SetSTime(const Version& time);
    void SetMTime(const Version& time);
    void SetState(std::uint8_t state);

    // Replaces element 2 with the Empty marker when the value has at least three elements.
    // Throws BadValueException when the value is bad.
    void ClearMTime();

private:
    void CopyFrom(const ConstBoxedValue& source);
    void SetElement(std::uint64_t index, const TupleElement& element);
    void Rebind() noexcept;

    Tuple tuple;
};
