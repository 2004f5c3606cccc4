#include "FileSystem/Client/FileIdHint.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"

#include <utility>

namespace FileIdHintLocal {

constexpr std::uint8_t FileKeySpace = 1;

} // namespace FileIdHintLocal

std::optional<FileId> AwaitFileIdHint(const ActorRef& keyStore, const TupleRange& nodeIds)
{
    std::pair<MutableBuffer, MutableBuffer> last;
    try
    {
        last = Actor::AwaitCallAtCurrentPriority(keyStore, &V3::KeyStoreControl::GetLastInRange,
                                                 FileIdHintLocal::FileKeySpace, nodeIds);
    }
    catch (const NotImplementedException&)
    {
        return std::nullopt;
    }
    if (last.first.GetSize() == 0)
    {
        return std::nullopt;
    }
    const ConstTuple key(last.first.GetMemRange());
    const TupleElement element = key.Get(1);
    if (element.GetType() != TupleElementType::Version)
    {
        THROW_EXCEPTION(KeyValueParseException(), key.ToString());
    }
    const FileId used = element.AsFileId();
    return FileId(used.GetNodeId(), used.GetCounter() + 1);
}
