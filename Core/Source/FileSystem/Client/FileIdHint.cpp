#include "FileSystem/Client/FileIdHint.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"

#include <utility>

namespace FileIdHintLocal {

// The record kind of live records in the versioned key layout.
constexpr std::uint8_t LiveRecords = 1;

} // namespace FileIdHintLocal

std::optional<FileId> AwaitFileIdHint(const ActorRef& keyStore, const TupleRange& nodeIds)
{
    std::pair<MutableBuffer, MutableBuffer> last;
    try
    {
        last =
            Actor::AwaitCallAtCurrentPriority(keyStore, &V3::KeyStoreControl::GetLastRecordInRange,
                                              FileIdHintLocal::LiveRecords, nodeIds);
    }
    catch (const NotImplementedException&)
    {
        return std::nullopt;
    }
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
    const FileId used = element.AsFileId();
    return FileId(used.GetNodeId(), used.GetCounter() + 1);
}
