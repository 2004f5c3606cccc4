#pragma once

// The raw LMDB that the key-store and metadata benchmarks set their stores beside: a fresh
// environment in its own temporary folder, with the store's flags and key order, and a map made
// large enough at once so that no run pays for growing it.

#include "Common/Tuple/TupleComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <boost/filesystem.hpp>
#include <lmdb.h>

#include <string>

namespace LmdbBench {

inline boost::filesystem::path FreshFolder(const std::string& prefix)
{
    auto folder = boost::filesystem::temp_directory_path() /
                  boost::filesystem::unique_path(prefix + "-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    return folder;
}

inline int CompareTupleKeys(const MDB_val* a, const MDB_val* b)
{
    return TupleComparator::Compare(a->mv_data, a->mv_size, b->mv_data, b->mv_size);
}

// The order of TupleIKeyComparator: texts compared without regard to case.
inline int CompareTupleKeysIgnoringCase(const MDB_val* a, const MDB_val* b)
{
    return BasicTupleComparator<false>::Compare(a->mv_data, a->mv_size, b->mv_data, b->mv_size);
}

class RawLmdbEnvironment
{
public:
    // `compare`: the key order of the database, the tuple order by default.
    explicit RawLmdbEnvironment(const std::string& prefix,
                                MDB_cmp_func* compare = &CompareTupleKeys)
        : folder(FreshFolder(prefix))
    {
        mdb_env_create(&env);
        mdb_env_set_maxreaders(env, 512);
        mdb_env_set_mapsize(env, 256 * 1024 * 1024);
        mdb_env_open(env, folder.c_str(), LMDBStore::defaultFlags, 0600);
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env, nullptr, 0, &txn);
        mdb_dbi_open(txn, nullptr, MDB_CREATE, &dbi);
        mdb_set_compare(txn, dbi, compare);
        mdb_txn_commit(txn);
    }
    ~RawLmdbEnvironment()
    {
        mdb_env_close(env);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }
    RawLmdbEnvironment(const RawLmdbEnvironment&) = delete;
    RawLmdbEnvironment& operator=(const RawLmdbEnvironment&) = delete;

    boost::filesystem::path folder;
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
};

} // namespace LmdbBench
