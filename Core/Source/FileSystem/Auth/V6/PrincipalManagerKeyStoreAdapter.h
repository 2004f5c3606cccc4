#pragma once

#include "FileSystem/Auth/V6/PrincipalManagerService/RemotePrincipalManager.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"

#include <memory>

namespace Auth::V6 {

// A principal manager that also keeps a readable copy of the principal records: principal
// management changes principals through the RemotePrincipalManager operations and reads them
// through GetIterator.
class PrincipalManagerKeyStoreAdapter : public RemotePrincipalManager
{
public:
    // The copy's records in the query's range, in key order; never contacts the service.
    virtual std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) = 0;
};

} // namespace Auth::V6
