#pragma once

#include "Common/Utils/ProcessTermination.h"
#include "Common/Utils/TerminationPolicy.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <memory>
#include <vector>

// The cache's bookkeeping store for tests: a TransactionKeyStore over an in-memory base in the
// tuple order, behind the termination guard of an open cache. Every termination the guard asks
// for is recorded in `terminations` instead of ending the test process; a test that expects a
// miss to stay harmless checks that the list is empty.
struct BookkeepingStore
{
    struct OpenCachePolicy final : TerminationPolicy
    {
        bool ShouldTerminate() const override { return true; }
        int GetExitCode() const override { return 129; }
    };

    BookkeepingStore() { store->SetTerminationPolicy(&policy); }
    ~BookkeepingStore() { store->SetTerminationPolicy(nullptr); }

    std::shared_ptr<MemKeyStore> base =
        std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    std::shared_ptr<TransactionKeyStore> store =
        std::make_shared<TransactionKeyStore>([this](PersistentKeyStore::ResourcePolicy) {
            return std::static_pointer_cast<KeyStore>(base);
        });
    OpenCachePolicy policy;
    std::vector<int> terminations;
    ScopedProcessTerminationHandler handler{
        [this](const ProcessTerminationRequest& request) { terminations.push_back(request.code); }};
};
