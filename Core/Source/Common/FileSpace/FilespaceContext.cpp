/*
 * Guards reads of the filespace version and resolves an unknown key stack from it.
 */
#include "Common/FileSpace/FilespaceContext.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

FilespaceVersion FilespaceContext::GetFilespaceVersion() const
{
    if (filespaceVersion_ == FilespaceVersion::Unknown)
    {
        THROW_EXCEPTION(
            AssertionFailedException("Querying the filespace version before it is known."));
    }
    return filespaceVersion_;
}

KeyStackVersion GetKeyStackVersion(KeyStackVersion keyStack)
{
    // A known key stack returns without touching the context, so it works before the filespace
    // version is set. V0 with filespace version 10 gives V3; V0 itself is never returned, because
    // an Unknown version throws first.
    if (keyStack != KeyStackVersion::V0)
    {
        return keyStack;
    }
    return MakeKeyStackVersion(CurrentFilespaceContext().GetFilespaceVersion());
}
