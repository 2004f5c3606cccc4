#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyStoreFatalErrorHandler.h"
#include "KeyStore/LMDBStore/LMDBExceptions.h"

#include <lmdb.h>

#include <cerrno>
#include <string>

// Turns the status of an LMDB call into the system's exceptions, so that every LMDB failure of
// the store surfaces in a few types:
// - 0: returns;
// - MDB_PAGE_NOTFOUND, MDB_CORRUPTED, MDB_INVALID: calls `handler` (when set) with LMDB's text,
//   then throws DataCorruptedException; an exception of the handler propagates instead;
// - MDB_MAP_FULL: throws MapFullException;
// - ENOSPC: throws NotEnoughDiskSpaceException;
// - anything else: throws GenericErrorException with LMDB's text.
// MDB_NOTFOUND is not an error here: callers that can meet it handle it themselves.
template <typename GenericErrorException>
void ProcessLMDBReturnCode(const int status, const KeyStoreFatalErrorHandler& handler)
{
    switch (status)
    {
    case MDB_SUCCESS:
        return;
    case MDB_PAGE_NOTFOUND:
    case MDB_CORRUPTED:
    case MDB_INVALID:
    {
        const std::string text = mdb_strerror(status);
        if (handler)
        {
            handler(text);
        }
        THROW_EXCEPTION(DataCorruptedException(text));
    }
    case MDB_MAP_FULL:
        THROW_EXCEPTION(MapFullException());
    case ENOSPC:
        THROW_EXCEPTION(NotEnoughDiskSpaceException(mdb_strerror(status)));
    default:
        THROW_EXCEPTION(GenericErrorException(mdb_strerror(status)));
    }
}
