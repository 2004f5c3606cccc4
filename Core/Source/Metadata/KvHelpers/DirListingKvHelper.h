#pragma once

// The directory listing records that the read-directory procedure returns, one per entry, and the
// readers that take them apart. Key (uint8 64, FileId directory, bytes name key), always in the
// fixed encoding; value (forward value, metadata value, system attributes, other attributes), four
// sub-tuples, fixed below filespace version 4 and adaptive from 4 on. Pure functions.

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"

#include <string>

// The fixed-encoded (64, directory) that every listing key of the directory begins with.
MutableBuffer MakeDirListingPrefix(const FileId& directory);

Tuple MakeDirListingKey(const FileId& directory, const MemRange& nameKey);

// The listing value in the encoding of the process's filespace version. The system attributes
// hold the value of "$zr.g" as element 0 and of "$zr.c" as element 1, each only when present; the
// attribute list holds one (text name, sub-tuple value) pair per other attribute. Throws
// AssertionFailedException "Querying the filespace version before it is known." while the version
// is unset.
Tuple MakeDirListingValue(const ConstTuple& fwdValue, const ConstTuple& metadata,
                          Tuple systemAttributes, Tuple attributes);
// The listing value of an entry that has no metadata record in the store: a null element stands
// in place of the metadata value, so that a reader tells it from a record that is there but
// broken, and takes the entry's metadata from the file store instead.
Tuple MakeDirListingValueWithoutMetadata(const ConstTuple& fwdValue, Tuple systemAttributes,
                                         Tuple attributes);
// False for a value made without metadata; throws std::out_of_range for a value of fewer than two
// elements.
bool HasListingMetadata(const ConstTuple& value);

// Readers of one element each; a missing element throws std::out_of_range "elementIndex too big".
FileId GetListingDirectory(const ConstTuple& key);
MemRange GetListingNameKey(const ConstTuple& key);
ConstTuple GetListingFwdValue(const ConstTuple& value);
ConstTuple GetListingMetadata(const ConstTuple& value);
ConstTuple GetListingSystemAttributes(const ConstTuple& value);
ConstTuple GetListingAttributes(const ConstTuple& value);
std::string GetAttributePairName(const ConstTuple& pair);
ConstTuple GetAttributePairValue(const ConstTuple& pair);
