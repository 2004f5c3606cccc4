#pragma once

#include "Common/FileSystem/BoostPathDeclaration.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/KeyStoreFatalErrorHandler.h"

#include <memory>

// A KeyStore kept in a folder on disk. Calling order: construct, optionally
// SetFatalErrorHandler, Open, then any KeyStore operation, WaitForIdle and Close (or
// destruction, which closes). Iterators, snapshots and batches must be released before Close.
class PersistentKeyStore : public KeyStore
{
public:
    enum class ResourcePolicy
    {
        Keep = 0,    // open what is in the folder
        CleanUp = 1, // delete the folder and everything in it, then start an empty store
    };

    enum class OpenResult
    {
        Existing = 0, // the store's data file was there
        Created = 1,  // it was not; the store starts empty
    };

    // Opens (with CleanUp first wipes) the store kept in `root`. A store is opened at most once
    // at a time. A failed Open leaves the store closed.
    virtual OpenResult Open(const boost::filesystem::path& root, ResourcePolicy policy) = 0;

    // Waits for idle, makes everything durable and closes; the object can be opened again.
    virtual void Close() = 0;

    // Replaces the handler called on corruption.
    virtual void SetFatalErrorHandler(const KeyStoreFatalErrorHandler& handler) = 0;

    // The folder of the last successful Open; empty before.
    virtual boost::filesystem::path GetRootPath() const = 0;

    // A read-only clone; no store of this system offers one (NotImplementedException).
    virtual std::unique_ptr<PersistentKeyStore> CreateReadOnlyClone() const = 0;

    // False only when every write that ended before the call is durable already, so that a Flush
    // now would make nothing more durable; a store that cannot tell answers true. Thread-safe.
    virtual bool MayHaveWritesToFlush() const { return true; }
};
