#pragma once

// The local database of a version-3 filespace for the benchmarks: an LMDB store in the
// case-insensitive tuple order inside the checksum layer, new in a temporary folder of its own,
// which goes with it. Versions are written 6 + 2 bytes wide, as on the version-3 road.

#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"

#include <boost/filesystem.hpp>

#include <memory>
#include <string>

namespace VersionedStoreBench {

class LocalDatabase
{
public:
    explicit LocalDatabase(const std::string& prefix)
        : folder(LmdbBench::FreshFolder(prefix))
        , lmdb(std::make_shared<LMDBStore>(std::make_shared<TupleIKeyComparator>()))
    {
        SetCurrentKeyStackVersion(KeyStackVersion::V1);
        lmdb->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
        V3::ConsistentKeyStoreParams params;
        params.isNew = true;
        params.keyStore = lmdb;
        params.version = ExecutableVersion::SemVer(1, 25, 0);
        store = std::make_shared<V3::ConsistentKeyStore>(std::move(params));
    }

    ~LocalDatabase()
    {
        // The checksum layer writes its record on the way out, before the store closes.
        store.reset();
        lmdb->Close();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;

    const boost::filesystem::path folder;
    const std::shared_ptr<LMDBStore> lmdb;
    std::shared_ptr<V3::ConsistentKeyStore> store;
};

} // namespace VersionedStoreBench
