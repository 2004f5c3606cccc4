#pragma once

// The message side of MetaStoreProxy: how the stages' records and times are written into and
// read from the metadata-store service's messages. For the proxy and its benchmark.

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/StageStoreTime.h"

#include <cstdint>
#include <string>

class ApplyDataMsg;
class KeyRangeMsg;
class VersionMsg;

namespace MetaStoreProxyInternal {

std::string Bytes(const ConstTuple& tuple);
Tuple TupleOf(const std::string& bytes);

// Both bounds as their whole boxed tuples. Throws BadValueException for a bad bound.
void WriteRange(KeyRangeMsg& message, const BoxedRange& range);
// Both bounds parsed as boxed keys (a malformed one is a bad key, refused when used).
BoxedRange ReadRange(const KeyRangeMsg& message);

void WriteVersion(VersionMsg& message, const Version& time);
Version ReadVersion(const VersionMsg& message);
// The packed form: the narrow serialised Version read as a little-endian number, decoded with
// the current widths (Version's deserialisation error from key stack 3 on).
Version ReadPacked(std::uint64_t packed);

// Whether times go as VersionMsg (key stack 3 on) rather than packed; read once per request so
// that its times share one form.
bool TimesAsVersionMsg();

// The body of an apply without its epoch: the data's range (its covered range when set), one
// key/value per entry of its iterator from the current position on (the iterator is left at its
// end), and the store time in the current form. Throws the boxed views' error for a malformed
// entry and Version's for a time too wide for the packed form.
void WriteApplyData(ApplyDataMsg& apply, StageKeyRangeData& data, const StageStoreTime& time);

} // namespace MetaStoreProxyInternal
