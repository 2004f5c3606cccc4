/*
 * Each factory turns a comparator into a new store behind the same Create signature, so one typed
 * test body can run over several implementations. A factory that owns a folder or a policy must
 * outlive the stores it made, because they go on using it.
 */
#pragma once

// The stores the conformance suite runs against, each built fresh for one test.

#include "KeyStore/Common/TerminatingKeyStore.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include <memory>
#include <string>

struct LmdbStoreFactory
{
    std::unique_ptr<KeyStore> Create(std::shared_ptr<KeyComparator> comparator)
    {
        auto store = std::make_unique<LMDBStore>(std::move(comparator));
        // The counter gives each store its own folder, "1" and then "2", so two stores of one test
        // share no files.
        store->Open(folder.Path() / std::to_string(++count),
                    PersistentKeyStore::ResourcePolicy::Keep);
        return store;
    }

    ScopedTempFolder folder;
    int count = 0;
};

struct MemStoreFactory
{
    std::unique_ptr<KeyStore> Create(std::shared_ptr<KeyComparator> comparator)
    {
        return std::make_unique<MemKeyStore>(std::move(comparator));
    }
};

// A policy that lets every exception through to the caller.
class NeverTerminate final : public TerminationPolicy
{
public:
    bool ShouldTerminate() const override { return false; }
    int GetExitCode() const override { return 129; }
};

struct TerminatingStoreFactory
{
    std::unique_ptr<KeyStore> Create(std::shared_ptr<KeyComparator> comparator)
    {
        // The store gets the address of the member below and does not own the policy.
        return std::make_unique<TerminatingKeyStore>(
            std::make_shared<MemKeyStore>(std::move(comparator)), &policy);
    }

    NeverTerminate policy;
};

struct StoreFactoryNames
{
    template <typename Factory>
    static std::string GetName(int)
    {
        if constexpr (std::is_same_v<Factory, LmdbStoreFactory>)
        {
            return "LMDB";
        }
        else if constexpr (std::is_same_v<Factory, MemStoreFactory>)
        {
            return "Mem";
        }
        else
        {
            // Any other factory type ends here, so a new one needs its own branch to get its own
            // name.
            return "TerminatingMem";
        }
    }
};
