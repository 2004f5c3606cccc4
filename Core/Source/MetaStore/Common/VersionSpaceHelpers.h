#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/BoxedValue.h"

#include <cstdint>

// Readers of the version data of boxed values as the version-keeping stages need it, and the
// builders of the modification-time record (key space VerModTime, one record per node id, whose
// value holds one Version). The readers copy nothing and allocate nothing; every reader throws
// BadValueException when the value it reads is bad.

// The value's state, 0 (live) when it has none.
std::uint8_t GetValueState(const ConstBoxedValue& value);

// The state is 0 (IsLiveValue) or 1 (IsDeletedValue); a state of 2 or more is neither.
bool IsLiveValue(const ConstBoxedValue& value);
bool IsDeletedValue(const ConstBoxedValue& value);
bool HasLiveValue(const BoxedKeyValue& keyValue);

// The modification time of the key/value's value; the zero version when it carries none.
Version GetValueModTime(const BoxedKeyValue& keyValue);

// The value's store time, or the zero version when it has none. The key takes no part.
Version GetStoreTimeOrZero(const ConstBoxedKey& key, const ConstBoxedValue& value);

// The modification-time record's key of a node: (VerModTime, uint32 node id).
BoxedKey MakeModTimeKey(NodeId nodeId);

// The modification-time record's value: the value tuple (time), without version data.
BoxedValue MakeModTimeValue(const Version& time);

// The version a modification-time record's value holds. Throws std::out_of_range
// "elementIndex too big" when the value tuple has no element, BadValueException when its
// element is not a Version.
Version ParseModTimeValue(const ConstBoxedValue& value);
