#include "KeyStore/SnapshotManager/SnapshotKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleElement.h"
#include "KeyStore/SnapshotManager/SnapshotKeys.h"

#include <string>

namespace {

constexpr NodeId snapshotVersionNode = 0;

// Elements whose reader does not check their kind: any other kind would be read as garbage.
void RequireSnapshotElementType(const TupleElement& element, TupleElementType type,
                                const char* what)
{
    if (element.GetType() != type)
    {
        THROW_EXCEPTION(SerializationException(std::string("Snapshot record: the ") + what +
                                               " element has the wrong type"));
    }
}

} // namespace

Tuple SnapshotKvHelper::MakeSnapshotInfoValue(const SnapshotInfo& info) const
{
    return MakeTuple(
        static_cast<std::uint8_t>(info.state),
        TupleElement::FromMemRange(MemRange(info.name.data(), info.name.size())),
        Version::FromNodeAndCounter(snapshotVersionNode, info.version.Get(snapshotVersionNode)),
        info.creationTime, info.scheduleId);
}

SnapshotInfo SnapshotKvHelper::ParseSnapshotInfo(const ConstTuple& key,
                                                 const ConstTuple& value) const
{
    SnapshotInfo info;
    if (value.Count() > 4)
    {
        const TupleElement scheduleId = value.Get(4);
        if (scheduleId.GetType() != TupleElementType::Empty)
        {
            RequireSnapshotElementType(scheduleId, TupleElementType::Uuid, "schedule id");
            info.scheduleId = scheduleId.AsUuid();
        }
    }
    info.id = GetSnapshotIdFromKey(key);
    info.state = static_cast<SnapshotState>(value.Get(0).ScalarAsUint64());
    info.name = value.Get(1).TextAsString();
    const TupleElement version = value.Get(2);
    RequireSnapshotElementType(version, TupleElementType::Version, "version");
    info.version.Add(version.AsVersion());
    info.creationTime = value.Get(3).ScalarAsUint64();
    return info;
}
