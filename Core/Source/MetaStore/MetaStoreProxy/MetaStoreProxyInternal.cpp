/*
 * Copies keys, values, ranges and times between the stages' records and the protobuf messages.
 * WriteApplyData joins the pieces: the range first, then the entries, then both times in the one
 * form that TimesAsVersionMsg picks. The read functions turn the same fields back into keys and
 * versions.
 */
#include "MetaStore/MetaStoreProxy/MetaStoreProxyInternal.h"

#include "Common/FileSpace/KeyStackVersion.h"
#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"

namespace MetaStoreProxyInternal {

std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

Tuple TupleOf(const std::string& bytes)
{
    Tuple tuple;
    tuple.Assign(ConstTuple(bytes));
    return tuple;
}

void WriteRange(KeyRangeMsg& message, const BoxedRange& range)
{
    message.set_begin(Bytes(range.begin.GetBoxedKey()));
    message.set_end(Bytes(range.end.GetBoxedKey()));
}

BoxedRange ReadRange(const KeyRangeMsg& message)
{
    return BoxedRange(BoxedKey(ConstTuple(message.begin())), BoxedKey(ConstTuple(message.end())));
}

void WriteVersion(VersionMsg& message, const Version& time)
{
    message.set_node_id(time.GetNodeId());
    message.set_counter(time.GetCounter());
}

Version ReadVersion(const VersionMsg& message)
{
    return Version::FromNodeAndCounter(NodeId(message.node_id()), message.counter());
}

Version ReadPacked(std::uint64_t packed)
{
    char bytes[sizeof(packed)];
    for (std::size_t i = 0; i < sizeof(packed); ++i)
    {
        // Lowest byte first, whatever the host's byte order: a packed value of 0x0102 gives
        // bytes[0] = 0x02, bytes[1] = 0x01 and six zero bytes.
        bytes[i] = static_cast<char>((packed >> (8 * i)) & 0xFF);
    }
    return Version::Deserialize(MemRange(bytes, sizeof(bytes)));
}

bool TimesAsVersionMsg()
{
    return CurrentKeyStackVersion().HasWideIds();
}

void WriteApplyData(ApplyDataMsg& apply, StageKeyRangeData& data, const StageStoreTime& time)
{
    KeyRangeDataMsg& range = *apply.mutable_data();
    WriteRange(*range.mutable_range(), data.GetRange());
    // Data without an iterator still sends its range, with no entries in it.
    if (StageIterator* entries = data.GetData(); entries != nullptr)
    {
        for (; entries->IsValid(); entries->MoveNext())
        {
            ServiceBaseProto::KeyValueMsg& entry = *range.add_key_values();
            const ConstTuple key = entries->GetKey().GetBoxedKey();
            const ConstTuple value = entries->GetValue().GetBoxedValue();
            // The bytes are copied into the message, so the views taken from the iterator need not
            // outlive the next MoveNext.
            entry.mutable_key()->assign(key.GetData(), key.GetSize());
            entry.mutable_value()->assign(value.GetData(), value.GetSize());
        }
    }
    // Asked once for both times, so a start in one form never travels with a current time in the
    // other.
    if (TimesAsVersionMsg())
    {
        WriteVersion(*apply.mutable_start_version(), time.start);
        WriteVersion(*apply.mutable_current_version(), time.current);
    }
    else
    {
        apply.set_start_time(time.start.ToPackedUint64());
        apply.set_current_time(time.current.ToPackedUint64());
    }
}

} // namespace MetaStoreProxyInternal
