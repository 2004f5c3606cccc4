#include "BlockStore/Cache/Interfaces/GetRequest.h"

#include <ostream>

namespace BlockStore {

std::ostream& operator<<(std::ostream& stream, const GetRequest& request)
{
    return stream << "GetRequest(id=" << request.id << ", blocks=" << request.blocks
                  << ", flags=" << request.flags << ')';
}

} // namespace BlockStore
