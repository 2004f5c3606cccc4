#include "Common/PrivateMountChild.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBExceptions.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LMDBFullDiskTestLocal {

namespace {

// Commits on a small file system left with a few KiB to a few dozen KiB of room, so that LMDB's
// page writes are cut short in the middle: every refused commit reports the full disk, whatever
// LMDB's own status, and none loses what was committed before it.
TEST(LMDBFullDiskTest, ACommitCutShortOnAFullDiskReportsTheFullDisk)
{
    ScopedTempFolder folder;
    boost::filesystem::create_directories(folder.Path());
    const std::string volume = folder.Path().string();
    RunWithPrivateTmpfs({{volume, "4m"}}, [&](ChildChecks& checks) {
        LMDBStore store(std::make_shared<TupleKeyComparator>());
        store.Open(folder.Path() / "store", PersistentKeyStore::ResourcePolicy::Keep);
        store.Put(Bytes(NumberKey(0)), Bytes(std::string("kept")));
        store.Flush();
        FillVolume(volume);
        const std::string value(10 * 1024, 'v');
        int refused = 0;
        for (int room = 1; room <= 12; ++room)
        {
            for (int n = 0; n < room; ++n)
            {
                std::remove((volume + "/filler" + std::to_string(n)).c_str());
            }
            auto batch = store.CreateWriteBatch();
            for (std::uint32_t key = 1; key <= 20; ++key)
            {
                batch->Put(Bytes(NumberKey(room * 100 + key)), Bytes(value));
            }
            try
            {
                store.CommitWrites(batch);
            }
            catch (const NotEnoughDiskSpaceException&)
            {
                ++refused;
            }
            catch (const std::exception& error)
            {
                checks.Expect(false, "room " + std::to_string(room) + ": " + error.what());
            }
            FillVolume(volume);
        }
        checks.Expect(refused > 0, "no commit was refused");
        MutableBuffer out;
        checks.Expect(ToString(store.Get(Bytes(NumberKey(0)), &out)) == "kept",
                      "the earlier record is gone");
        FreeVolume(volume);
    });
}

} // namespace

} // namespace LMDBFullDiskTestLocal
