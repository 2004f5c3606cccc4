/*
 * Checks a store that stands in for one that could not start: it is built from a captured
 * exception and answers its operations by rethrowing it. A table pairs the name of each operation
 * with a lambda that calls it, and one loop runs the whole table against a single store. Close is
 * the exception and must succeed, so it has its own test. A last test covers construction without
 * a failure.
 */
#include "MetaStore/MetaStore/BadStateMetaStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/StageKeyRangeData.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace BadStateMetaStoreTestLocal {

namespace {

// The failure a start-up corruption check raises.
std::exception_ptr StartFailure()
{
    // The exception is really thrown, not just constructed, because THROW_EXCEPTION raises it
    // inside an ExceptionWrapper, the type the identity check further down catches.
    try
    {
        THROW_EXCEPTION(DataCorruptedException(
            "Detected inconsistent local file index. Error code: LowLevelError"));
    }
    catch (...)
    {
        // The returned pointer keeps the exception alive after this handler ends. Each call of the
        // function throws anew, so a test that compares identity must call it once and keep the
        // result.
        return std::current_exception();
    }
}

using Operation = std::function<void(BadStateMetaStore&)>;

// The store is passed in at call time and not captured, so the table can be built before any store
// exists.
struct Case
{
    // Shown in the trace of a failed check. The names are string literals, so the plain pointer
    // stays valid for the whole program.
    const char* name;
    // The signature returns void, so whatever an operation returns is dropped; only the throw
    // matters here.
    Operation call;
};

// One entry per operation of every interface the store offers, Close aside.
std::vector<Case> Operations()
{
    // The lambdas that need these two objects capture them by copy, with [=]. They are called
    // after this function has returned, so a capture by reference would dangle.
    const KeyRangeQuery query;
    const TupleRange range;
    // The arguments are mostly null, empty or default constructed. That is enough because the
    // store has to raise the start failure before it looks at them; a complaint about an argument
    // would be another exception and fail the test. Nothing derives this list from the interfaces,
    // so a new operation of the store needs an entry added by hand.
    return {
        {"CreateWriteBatch", [](auto& s) { s.CreateWriteBatch(); }},
        {"Commit", [](auto& s) { s.Commit(nullptr); }},
        {"GetIterator", [=](auto& s) { s.GetIterator(query); }},
        {"Flush", [](auto& s) { s.Flush(); }},
        {"Open", [](auto& s) { s.Open(); }},
        {"GetKeyStore", [](auto& s) { s.GetKeyStore(); }},
        {"SetUp",
         [](auto& s) {
             MetaStoreSetupParams params;
             s.SetUp(params);
         }},
        {"InvokeProc", [](auto& s) { s.InvokeProc(ProcParams()); }},
        {"FetchData", [](auto& s) { s.FetchData(FetchQuery()); }},
        {"ApplyData", [](auto& s) { s.ApplyData(nullptr, StageStoreTime()); }},
        {"InvokeStageProc", [](auto& s) { s.InvokeStageProc(ProcParams()); }},
        {"InvokeRemoteProc", [](auto& s) { s.InvokeRemoteProc(ProcParams()); }},
        {"RegisterResolutionStrategy",
         [](auto& s) { s.RegisterResolutionStrategy([](const ConstTuple&) { return true; }, {}); }},
        {"DeregisterResolutionStrategy", [](auto& s) { s.DeregisterResolutionStrategy(1); }},
        {"SetConflictResolutionProvider",
         [](auto& s) { s.SetConflictResolutionProvider(nullptr); }},
        {"RegisterIndex", [](auto& s) { s.RegisterIndex(MetaStoreIndexBuilder()); }},
        {"RegisterGCFilter", [](auto& s) { s.RegisterGCFilter(MetaStoreGCFilter()); }},
        {"RegisterView", [=](auto& s) { s.RegisterView(range, {}); }},
        {"RegisterRequestBuilder", [](auto& s) { s.RegisterRequestBuilder({}); }},
        {"RegisterCachePrefetcher", [](auto& s) { s.RegisterCachePrefetcher(nullptr); }},
        {"SetOfflineMode", [](auto& s) { s.SetOfflineMode(true); }},
        {"SetEvictorEnabled", [](auto& s) { s.SetEvictorEnabled(false); }},
        {"DropCache", [](auto& s) { s.DropCache(); }},
        {"PinRanges", [=](auto& s) { s.PinRanges({range}, MetaStorePinType::HardPin); }},
        {"UnpinRanges", [=](auto& s) { s.UnpinRanges({range}); }},
        {"GetPinnedRangesCount", [](auto& s) { s.GetPinnedRangesCount(); }},
        {"FetchRange", [=](auto& s) { s.FetchRange(range); }},
        {"GetModTime", [](auto& s) { s.GetModTime(); }},
        {"GetSynchronizerTime", [](auto& s) { s.GetSynchronizerTime(); }},
        {"GetHubTimeLocal", [](auto& s) { s.GetHubTimeLocal(); }},
        {"Synchronize", [](auto& s) { s.Synchronize(); }},
        {"StopSynchronization", [](auto& s) { s.StopSynchronization(); }},
        {"GetSyncStatus", [](auto& s) { s.GetSyncStatus(); }},
        {"SetSyncStore", [](auto& s) { s.SetSyncStore(nullptr); }},
        {"Backup", [](auto& s) { s.Backup("/nowhere"); }},
        {"GetPerf", [](auto& s) { s.GetPerf(); }},
        {"GetKeyStoreStats", [](auto& s) { s.GetKeyStoreStats(); }},
        {"GetInfo", [](auto& s) { s.GetInfo(); }},
        {"GetIntegrityCheckData", [](auto& s) { s.GetIntegrityCheckData(); }},
        {"FlushAccessTimes", [](auto& s) { s.FlushAccessTimes(); }},
        {"DropKeys", [=](auto& s) { s.DropKeys(query); }},
        {"RegisterProcedure (copied)",
         [](auto& s) {
             // A const object cannot be moved from, so this call picks the overload that copies.
             // The next entry passes a temporary and picks the one that moves.
             const MetaStoreProcDefinition definition;
             s.RegisterProcedure("proc", definition);
         }},
        {"RegisterProcedure (moved)",
         [](auto& s) { s.RegisterProcedure("proc", MetaStoreProcDefinition()); }},
        {"SetNotifier", [](auto& s) { s.SetNotifier(nullptr); }},
        {"CreateSnapshot", [](auto& s) { s.CreateSnapshot("snap"); }},
        {"CreateScheduledSnapshot", [](auto& s) { s.CreateScheduledSnapshot("snap", {}); }},
        {"DeleteSnapshot", [](auto& s) { s.DeleteSnapshot(5); }},
        {"ListSnapshots", [](auto& s) { s.ListSnapshots(); }},
        {"GetSnapshotStats", [](auto& s) { s.GetSnapshotStats(); }},
        {"CleanupSnapshots", [](auto& s) { s.CleanupSnapshots(); }},
        {"GetPhysicalSnapshotIterator", [=](auto& s) { s.GetPhysicalSnapshotIterator(query); }},
        {"RegisterSnapshotHandler", [](auto& s) { s.RegisterSnapshotHandler(nullptr); }},
        {"DeregisterSnapshotHandler", [](auto& s) { s.DeregisterSnapshotHandler(nullptr); }},
        {"OnSnapshotChanged", [](auto& s) { s.OnSnapshotChanged({}); }},
        {"SetEvictAll", [](auto& s) { s.SetEvictAll(true); }},
        {"EvictMetadata", [](auto& s) { s.EvictMetadata(); }},
        {"RegisterEvictionObserver",
         [](auto& s) { s.RegisterEvictionObserver([](const TupleRange&) { return true; }, {}); }},
        {"DeregisterEvictionObserver", [](auto& s) { s.DeregisterEvictionObserver(1); }},
        {"PerformGC", [](auto& s) { s.PerformGC(10); }},
        {"GetGCPerf", [](auto& s) { s.GetGCPerf(); }},
        {"SetExternalMetaListener", [](auto& s) { s.SetExternalMetaListener(nullptr); }},
        {"OnStaleMetadata", [](auto& s) { s.OnStaleMetadata(); }},
        {"OnSettingsChanged", [](auto& s) { s.OnSettingsChanged({}); }},
        {"SetFirstLoadValue", [](auto& s) { s.SetFirstLoadValue(0.5f); }},
        {"SetSecondLoadValue", [](auto& s) { s.SetSecondLoadValue(0.5f); }},
        {"ResetLoadValues", [](auto& s) { s.ResetLoadValues(); }},
    };
}

} // namespace

TEST(BadStateMetaStoreTest, EveryOperationRethrowsTheStartFailure)
{
    // Kept in a variable because the end of the test compares the rethrown exception with this
    // very one.
    const std::exception_ptr failure = StartFailure();
    BadStateMetaStore store(failure);
    // One store serves the whole table. Calls such as Open, SetUp or DropCache therefore also must
    // not change how the later entries behave.
    for (const Case& test : Operations())
    {
        // All operations share the same check below, so without the name a failure would not tell
        // which one caused it.
        SCOPED_TRACE(test.name);
        // Twice: the same failure every time.
        for (int call = 0; call < 2; ++call)
        {
            EXPECT_EQ(ThrownMessage<DataCorruptedException>([&] { test.call(store); }),
                      "Detected inconsistent local file index. Error code: LowLevelError");
        }
    }
    // The loop compares type and text, which a fresh copy of the exception would also satisfy.
    // Here the pointers are compared, and those are equal only if both refer to the same exception
    // object. That GetModTime throws at all has been established by the loop.
    try
    {
        store.GetModTime();
    }
    catch (const ExceptionWrapper<DataCorruptedException>&)
    {
        EXPECT_EQ(std::current_exception(), failure) << "not the captured exception itself";
    }
}

// An owner closes its store whether or not it started, so Close must not raise the failure.
TEST(BadStateMetaStoreTest, CloseSucceedsAnyNumberOfTimes)
{
    // Held by pointer so that the test itself decides when the store is destroyed.
    auto store = std::make_unique<BadStateMetaStore>(StartFailure());
    // The calls go through the interface, as they would for an owner that does not know which kind
    // of store it was given.
    MetaStoreInterfaces& owned = *store;
    owned.Close();
    owned.Close();
    // Closing does not clear the failure: the store still refuses to open afterwards.
    EXPECT_THROW(owned.Open(), DataCorruptedException);
    // Destroys the closed store inside the test body, after two calls of Close.
    store.reset();
}

// Rethrowing a null exception_ptr is undefined behaviour, so the constructor has to reject it up
// front and not leave it to the first operation.
TEST(BadStateMetaStoreTest, AnEmptyFailureIsRefused)
{
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { BadStateMetaStore store(nullptr); }),
              "No start-up failure given.");
}

} // namespace BadStateMetaStoreTestLocal
