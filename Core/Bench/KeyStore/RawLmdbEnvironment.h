#pragma once

// The raw LMDB that the key-store and metadata benchmarks set their stores beside: a fresh
// environment in its own temporary folder, with the store's flags and key order, and a map made
// large enough at once so that no run pays for growing it.

#include "Common/Tuple/TupleComparator.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <boost/filesystem.hpp>
#include <lmdb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace LmdbBench {

inline boost::filesystem::path FreshFolder(const std::string& prefix)
{
    auto folder = boost::filesystem::temp_directory_path() /
                  boost::filesystem::unique_path(prefix + "-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    return folder;
}

// An LMDBStore in a fresh folder of its own, in the store's tuple order, closed and its folder
// removed at the end.
class FreshLmdbStore
{
public:
    explicit FreshLmdbStore(const std::string& prefix)
        : folder(FreshFolder(prefix))
        , store(std::make_shared<TupleKeyComparator>())
    {
        store.Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
    }
    ~FreshLmdbStore()
    {
        store.Close();
        boost::filesystem::remove_all(folder);
    }
    FreshLmdbStore(const FreshLmdbStore&) = delete;
    FreshLmdbStore& operator=(const FreshLmdbStore&) = delete;

    boost::filesystem::path folder;
    LMDBStore store;
};

inline int CompareTupleKeys(const MDB_val* a, const MDB_val* b)
{
    return TupleComparator::Compare(a->mv_data, a->mv_size, b->mv_data, b->mv_size);
}

// The order of an LMDBStore with TupleIKeyComparator: texts compared ignoring case.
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
    // One read transaction over the keys from `begin` to `end`, both included, in the database's
    // order: visit(txn, key, value) for each. Returns the bytes of the keys and values walked.
    template <typename Visit>
    std::uint64_t ScanRange(const MemRange& begin, const MemRange& end, Visit visit) const
    {
        MDB_txn* txn = nullptr;
        MDB_cursor* cursor = nullptr;
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
        mdb_cursor_open(txn, dbi, &cursor);
        MDB_val key{begin.GetSize(), const_cast<char*>(begin.GetData())};
        MDB_val value{};
        MDB_val last{end.GetSize(), const_cast<char*>(end.GetData())};
        std::uint64_t bytes = 0;
        for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_SET_RANGE);
             rc == 0 && mdb_cmp(txn, dbi, &key, &last) <= 0;
             rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT))
        {
            bytes += key.mv_size + value.mv_size;
            visit(txn, key, value);
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        return bytes;
    }

    RawLmdbEnvironment(const RawLmdbEnvironment&) = delete;
    RawLmdbEnvironment& operator=(const RawLmdbEnvironment&) = delete;

    boost::filesystem::path folder;
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
};

} // namespace LmdbBench
