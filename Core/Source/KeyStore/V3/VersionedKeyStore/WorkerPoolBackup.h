#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>

class Actor;

namespace V3 {

class ConsistentKeyStoreBase;

// Runs the underlying store's backup on the actor system's worker pool while the calling fiber
// of `owner` waits and the actor serves other calls. The worker holds the store by its own share,
// so that a stop of the owner meanwhile cannot release it under the worker. Rethrows what the
// backup throws; throws InvalidStateException when `owner` is in no actor system.
// REQUIRES: runs on a task of `owner`.
void AwaitBackupOnWorkerPool(Actor& owner, std::shared_ptr<ConsistentKeyStoreBase> underlying,
                             const boost::filesystem::path& destination);

} // namespace V3
