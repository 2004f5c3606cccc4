#pragma once

#include <memory>
#include <vector>

class TransactionKeyStore;

namespace BlockStore {

// The cache's one bookkeeping transaction: everything one cache operation changes in the
// bookkeeping database is committed in one batch or not at all. Callers bracket it with a
// TransactionScope; transactions do not nest.
class CacheTransactionBase
{
public:
    virtual ~CacheTransactionBase() = default;

    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    // Ends the transaction as Commit does for everything kept in memory, but its writes reach the
    // bookkeeping database only with the next Commit, in that commit's batch. A process that dies
    // before then loses them with everything after them, never without. A transaction without a
    // way to hold its writes commits them.
    virtual void Hold() { Commit(); }
};

// Told about each step of the transaction, after the key store has done its part, so that state
// kept in memory beside the records follows their fate.
class CacheTransactionListener
{
public:
    virtual ~CacheTransactionListener() = default;

    virtual void OnTransactionBegin() = 0;
    virtual void OnTransactionCommit() = 0;
    virtual void OnTransactionRollback() = 0;
};

// What the bookkeeping components see of the transaction: registration of their listeners.
// Listeners are not owned and must be removed before they die.
class CacheTransactionContext
{
public:
    virtual ~CacheTransactionContext() = default;

    // A listener added while a transaction runs takes its begin at once. The same listener may
    // be added twice and is then told twice.
    virtual void AddListener(CacheTransactionListener* listener) = 0;
    // Removes every registration of the listener; an unknown one is ignored.
    virtual void RemoveListener(CacheTransactionListener* listener) = 0;
    virtual void ClearListeners() = 0;
};

// Runs a concrete transaction's steps and tells the listeners, in registration order, after each
// step succeeded. A step that throws leaves the listeners untold; the running flag is already
// cleared by then, so the Rollback that follows a failed Commit finds the counters' saved values.
// A Begin whose step throws leaves the transaction not running.
//
// In builds that check awaits, a Begin inside a running transaction throws
// AssertionFailedException, and an await between Begin and Commit or Rollback fails in the actor
// framework: a fiber that suspended there would let the actor's other fibers see, and commit,
// half of its changes.
class NotifyingCacheTransaction : public CacheTransactionBase, public CacheTransactionContext
{
public:
    NotifyingCacheTransaction() = default;
    // Forgets the listeners without telling them; nothing is committed or rolled back.
    ~NotifyingCacheTransaction() override;

    NotifyingCacheTransaction(const NotifyingCacheTransaction&) = delete;
    NotifyingCacheTransaction& operator=(const NotifyingCacheTransaction&) = delete;

    void Begin() override;
    void Commit() override;
    void Rollback() override;
    void Hold() override;

    void AddListener(CacheTransactionListener* listener) override;
    void RemoveListener(CacheTransactionListener* listener) override;
    void ClearListeners() override;

    bool IsInTransaction() const { return inTransaction; }

protected:
    virtual void DoBegin() = 0;
    virtual void DoCommit() = 0;
    virtual void DoRollback() = 0;
    // Commits unless the concrete transaction can hold its writes.
    virtual void DoHold() { DoCommit(); }

private:
    // Clears the running flag (and the no-suspend region it stands for).
    void End();
    template <typename Notification>
    void Notify(Notification notification);

    std::vector<CacheTransactionListener*> listeners;
    bool inTransaction = false;
};

// The transaction over the cache's transactional key store: its writes wait in the store until
// the commit sends them to the bookkeeping database in one batch.
class CacheTransaction final : public NotifyingCacheTransaction
{
public:
    explicit CacheTransaction(std::shared_ptr<TransactionKeyStore> keyStore);
    ~CacheTransaction() override;

protected:
    void DoBegin() override;
    void DoCommit() override;
    void DoRollback() override;
    // The key store keeps the writes for its next commit.
    void DoHold() override;

private:
    std::shared_ptr<TransactionKeyStore> keyStore;
};

} // namespace BlockStore
