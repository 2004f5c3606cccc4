#include "MetaStore/Common/RequestType.h"

#include <ostream>

std::ostream& RequestKindName(std::ostream& stream, RequestType type)
{
    return stream << (type == RequestType::ClientRequest ? "ClientRequest" : "PrefetchRequest");
}
