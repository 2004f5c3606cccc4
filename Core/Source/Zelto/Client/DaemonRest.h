#pragma once

// The route "app": the daemon's control surface for local programs. It links and unlinks,
// mounts and unmounts, drives synchronisation, reconfigures the object store, asks the process
// to exit, reads and changes the log levels and format, and answers the status, information,
// size and discovery documents. It keeps no filespace state: every operation goes to the daemon.
//
// Requests run one at a time under the handler mutex (HttpHandler). Every PUT and every GET but
// "status" and "info" first passes two guards: no link or unlink started with "async" still
// running, and the daemon not stopping.

#include "Rest/HttpHandler.h"

#include <atomic>
#include <future>
#include <string>
#include <unordered_map>

class Daemon;

class DaemonRest : public HttpHandler
{
public:
    // REQUIRES: the daemon outlives the route (it removes the route before it goes).
    explicit DaemonRest(Daemon* daemon);

    // From now on every guarded request fails with InvalidStateException "The file system has
    // been stoped!". Takes no lock: the stopping thread calls it while a request may hold the
    // handler mutex.
    void SetExiting() override;
    // Returns once no request of this handler is in progress. After SetExiting, the requests that
    // come later never wait for the daemon's mutex ("status" does not while the daemon's state
    // is not Linked), so a stop that called both can hold that mutex and still remove the route.
    void AwaitRequestInProgress();

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    using PutOperation = void (DaemonRest::*)(const HttpParameters&, std::ostream&);

    // InvalidArgumentException "There's a pending link/unlink command!" while the last
    // asynchronous link or unlink runs; a finished one passes, its result unread.
    void EnsureNoPendingLinkUnlink();
    void EnsureIsNotExiting() const;
    // Keeps the future (asynchronous) or waits for it, logging a failure at error level before
    // it leaves unchanged.
    void FinishLinkUnlink(std::shared_future<void> operation, bool async);

    void LinkToFileSystem(const HttpParameters& parameters, std::ostream& reply);
    void UnlinkFromFileSystem(const HttpParameters& parameters, std::ostream& reply);
    void Mount(const HttpParameters& parameters, std::ostream& reply);
    void Unmount(const HttpParameters& parameters, std::ostream& reply);
    void SetLogLevel(const HttpParameters& parameters, std::ostream& reply);
    void SetLogConfig(const HttpParameters& parameters, std::ostream& reply);
    void Sync(const HttpParameters& parameters, std::ostream& reply);
    void SuspendSync(const HttpParameters& parameters, std::ostream& reply);
    void ResumeSync(const HttpParameters& parameters, std::ostream& reply);
    void Reconfigure(const HttpParameters& parameters, std::ostream& reply);
    void Exit(const HttpParameters& parameters, std::ostream& reply);

    void GetStatus(std::ostream& reply);
    void GetInfo(std::ostream& reply);
    void GetLogConfig(const HttpParameters& parameters, std::ostream& reply);
    void GetFsSize(std::ostream& reply);
    void DiscoverFilespace(const HttpParameters& parameters, std::ostream& reply);

    const std::unordered_map<std::string, PutOperation> putTable;
    Daemon* const daemon;
    std::atomic<bool> exiting{false};
    // The last link or unlink started with "async". REQUIRES: the handler mutex.
    std::shared_future<void> pendingOperation;
};
