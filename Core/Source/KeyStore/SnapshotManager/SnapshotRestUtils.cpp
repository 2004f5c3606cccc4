#include "KeyStore/SnapshotManager/SnapshotRestUtils.h"

#include <array>

namespace {

constexpr std::uint64_t NanosecondsPerSecond = 1000000000;

} // namespace

const std::string& SnapshotStateToString(std::uint8_t state)
{
    static const std::array<std::string, 4> names = {"invalid", "valid", "deleting", "deleted"};
    static const std::string unknown = "unknown";
    return state < names.size() ? names[state] : unknown;
}

Poco::JSON::Object::Ptr SnapshotInfoToJson(const SnapshotInfo& snapshot)
{
    // Without insertion order the object keeps its keys sorted, which tools rely on.
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(false);
    object->set("creationTime", snapshot.creationTime / NanosecondsPerSecond);
    object->set("id", snapshot.id);
    object->set("name", snapshot.name);
    object->set("state", SnapshotStateToString(static_cast<std::uint8_t>(snapshot.state)));
    return object;
}

Poco::JSON::Array::Ptr SnapshotListToJson(const SnapshotList& snapshots)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (const SnapshotInfo& snapshot : snapshots)
    {
        array->add(SnapshotInfoToJson(snapshot));
    }
    return array;
}
