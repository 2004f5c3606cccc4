#include "ObjectLayout/SerializationContext.h"

#include "Common/FileSpace/FilespaceContext.h"

namespace ObjectLayout {

SerializationContext::SerializationContext()
    : SerializationContext(CurrentFilespaceContext().GetFilespaceVersion())
{}

SerializationContext::SerializationContext(FilespaceVersion filespaceVersion)
    : filespaceVersion(filespaceVersion)
    , layoutVersion(filespaceVersion > FilespaceVersion::V7 ? 3 : 2)
{}

KeyStackVersion SerializationContext::ReadingKeyStack(ObjectLayoutVersion headerVersion) const
{
    if (headerVersion == 3 || (headerVersion == 2 && filespaceVersion == FilespaceVersion::V7))
    {
        return KeyStackVersion::V3;
    }
    return KeyStackVersion::V2;
}

} // namespace ObjectLayout
