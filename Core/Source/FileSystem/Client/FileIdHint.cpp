#include "FileSystem/Client/FileIdHint.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"

#include <utility>

namespace FileIdHintLocal {

// The record kinds of the versioned key layout that hold an id: live records, and deletion
// records, which keep the id of a deleted file after its live record is gone.
constexpr std::uint8_t IdRecordKinds[] = {1, 2};

// The id that leads the user key of the last record of the kind in the range; none when the
// range holds no such record.
std::optional<FileId> AwaitLastUsedId(const ActorRef& keyStore, std::uint8_t kind,
                                      const TupleRange& nodeIds)
{
    const std::pair<MutableBuffer, MutableBuffer> last = Actor::AwaitCallAtCurrentPriority(
        keyStore, &V3::KeyStoreControl::GetLastRecordInRange, kind, nodeIds);
    if (last.first.GetSize() == 0)
    {
        return std::nullopt;
    }
    // The raw record key carries the user key whole as its element 1; the id leads the user key.
    const ConstTuple record(last.first.GetMemRange());
    const TupleElement userKeyElement = record.Get(1);
    if (userKeyElement.GetType() != TupleElementType::Tuple)
    {
        THROW_EXCEPTION(KeyValueParseException(), record.ToString());
    }
    const ConstTuple userKey(userKeyElement.AsMemRange());
    const TupleElement element = userKey.Get(0);
    if (element.GetType() != TupleElementType::Version)
    {
        THROW_EXCEPTION(KeyValueParseException(), record.ToString());
    }
    return element.AsFileId();
}

} // namespace FileIdHintLocal

std::optional<FileId> AwaitFileIdHint(const ActorRef& keyStore, const TupleRange& nodeIds)
{
    // A deleted file's id must not come back: the largest id used counts whether its file
    // still lives or not.
    std::optional<FileId> used;
    try
    {
        for (const std::uint8_t kind : FileIdHintLocal::IdRecordKinds)
        {
            const std::optional<FileId> last =
                FileIdHintLocal::AwaitLastUsedId(keyStore, kind, nodeIds);
            if (last && (!used || last->GetCounter() > used->GetCounter()))
            {
                used = last;
            }
        }
    }
    catch (const NotImplementedException&)
    {
        return std::nullopt;
    }
    if (!used)
    {
        return std::nullopt;
    }
    return FileId(used->GetNodeId(), used->GetCounter() + 1);
}
