/*
 * Prints a put with its block indexes separated by single spaces, as in blocks=[4 5 6], and leaves
 * out the key and the data.
 */
#include "BlockStore/Cache/Interfaces/PutRequest.h"

#include <ostream>

namespace BlockStore {

std::ostream& operator<<(std::ostream& stream, const PutRequest& request)
{
    stream << "PutRequest(objectId=" << request.objectId << ", blocks=[";
    const char* separator = "";
    for (const Block& block : request.blocks)
    {
        stream << separator << block.index;
        separator = " ";
    }
    return stream << "], flags=" << request.flags << ')';
}

} // namespace BlockStore
