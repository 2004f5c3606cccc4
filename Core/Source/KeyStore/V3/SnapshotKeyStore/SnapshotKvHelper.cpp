#include "KeyStore/V3/SnapshotKeyStore/SnapshotKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"

#include <limits>

namespace V3 {

namespace {

constexpr std::uint64_t ScheduleIdElement = 4;

// The fixed tuple form gives a byte range a 16-bit length and cuts anything longer.
constexpr std::size_t MaxStoredBytes = std::numeric_limits<std::uint16_t>::max();

} // namespace

Tuple SnapshotKvHelper::MakeSnapshotInfoValue(const SnapshotInfo& info) const
{
    MutableBuffer version(info.version.SerializedSize());
    info.version.Serialize(version, 0);
    // A cut vector would be stored as a record that no reader accepts any more.
    if (version.GetSize() > MaxStoredBytes)
    {
        THROW_EXCEPTION(
            SerializationException("Snapshot record: the version vector is too long to store"),
            info.id, info.version.Size());
    }
    return MakeTuple(static_cast<std::uint8_t>(info.state),
                     MemRange(info.name.data(), info.name.size()), version.GetMemRange(),
                     info.creationTime, info.scheduleId);
}

SnapshotInfo SnapshotKvHelper::ParseSnapshotInfo(const ConstTuple& key,
                                                 const ConstTuple& value) const
{
    SnapshotInfo info;
    if (value.Count() > ScheduleIdElement)
    {
        const TupleElement scheduleId = value.Get(ScheduleIdElement);
        if (scheduleId.GetType() == TupleElementType::Uuid)
        {
            info.scheduleId = scheduleId.AsUuid();
        }
        else if (scheduleId.GetType() != TupleElementType::Empty)
        {
            THROW_EXCEPTION(
                SerializationException("Snapshot record: the schedule id is not a uuid"),
                scheduleId.ToString());
        }
    }
    info.id = static_cast<std::uint32_t>(key.Get(2).ScalarAsUint64());
    info.state = static_cast<SnapshotState>(value.Get(0).ScalarAsUint64());
    info.name = value.Get(1).TextAsString();
    // Only a byte range's payload is a pointer and a length; any other element would be read
    // from wherever its value happens to point.
    const TupleElement version = value.Get(2);
    if (version.GetType() != TupleElementType::Bytes)
    {
        THROW_EXCEPTION(
            SerializationException("Snapshot record: the version vector is not a byte range"),
            version.ToString());
    }
    info.version = VersionVector::Deserialize(version.AsMemRange());
    info.creationTime = value.Get(3).ScalarAsUint64();
    return info;
}

} // namespace V3
