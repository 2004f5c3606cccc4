#pragma once

// The stored forms of a base pointer, written once for the record of filespace versions 11 and
// later and the form embedded in the metadata values of versions 9 and 10; not part of the
// helpers' interfaces.

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "ObjectLayout/BasePointer.h"

#include <cstdint>
#include <exception>

namespace BasePointerCodec {

enum class Form
{
    Record,   // without the size
    Embedded, // with the file's size after the checksum (tag 1) or the URL (tag 2)
};

// The tuple of a pointing alternative. Throws UnsupportedLayoutFeatureException "Unknown base
// pointer type: " for NoBasePointer and for a variant that holds no alternative (255).
Tuple Make(const ObjectLayout::BasePointer& pointer, Form form, std::uint64_t size);

// The pointer of a non-empty tuple: __empty__ as element 0 reads as NoBasePointer, and in the
// embedded form tag 0 too. Throws UnsupportedLayoutFeatureException for any other unknown tag,
// std::out_of_range when an element of the tag is missing.
ObjectLayout::BasePointer Parse(const ConstTuple& tuple, Form form);

// Logs a record that gets no linked-file entry because its pointer cannot be read.
void LogUnindexedRecord(const KeyValue& record, const std::exception& error);

} // namespace BasePointerCodec
