/*
 * Decodes a metadata store's version record by walking two nested tuples in stored order. The
 * outer iterator yields the program version and then the key-stack version, and an inner one takes
 * the program version apart. The record is filled locally, so a failure midway hands the caller
 * nothing.
 */
#include "Common/FileSpace/KeyStackVersionRecord.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/TupleElement.h"

KeyStackVersionRecord ParseKeyStackVersionRecord(const ConstTuple& value)
{
    KeyStackVersionRecord record;
    TupleElementIterator element(value);
    const TupleElement programVersion = element.Get();
    // The type is checked before the element's bytes are read as a tuple of their own.
    if (programVersion.GetType() != TupleElementType::Tuple)
    {
        THROW_EXCEPTION(
            SerializationException("Key-stack version record without a program version"),
            value.ToString());
    }
    const ConstTuple programVersionTuple(programVersion.AsMemRange());
    TupleElementIterator part(programVersionTuple);
    // The casts keep the low bits without a range check: a stored major of 257 becomes 1.
    record.programVersion.major = static_cast<std::uint8_t>(part.Get().ScalarAsUint64());
    part.Next();
    record.programVersion.minor = static_cast<std::uint8_t>(part.Get().ScalarAsUint64());
    part.Next();
    record.programVersion.patch = static_cast<std::uint32_t>(part.Get().ScalarAsUint64());
    element.Next();
    record.keyStackVersion =
        KeyStackVersion(static_cast<std::uint16_t>(element.Get().ScalarAsUint64()));
    return record;
}
