#include "FileSystem/Client/BoundedFacadeReads.h"

namespace {

thread_local unsigned boundedReadScopes = 0;

} // namespace

BoundedFacadeReads::BoundedFacadeReads()
{
    ++boundedReadScopes;
}

BoundedFacadeReads::~BoundedFacadeReads()
{
    --boundedReadScopes;
}

bool BoundedFacadeReads::Active()
{
    return boundedReadScopes != 0;
}
