#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "Metadata/FsManagerEntryKey.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class FsCryptoContextBase;
class NodeKvHelper;
class TupleKeyStore;

// The resolution of conflicting transactions on forward directory-entry records, the same for
// every filespace version: it decides from the shape of both transactions (create, move or
// rename, delete) which side wins, when both can be applied together and when our entry survives
// under its name followed by "_conflicted". How a forward record is read and rewritten under the
// new name is the version's (the two pure operations). Never writes to the store: its whole
// effect is the transactions it returns. Every operation is const apart from the inherited
// entry point; it keeps no state between calls.
class FileSystemConflictsBase : public Logger, public ResolutionStrategy
{
public:
    // The shape of one side's transaction over all of its updates; any kind but Put counts as a
    // delete.
    enum class SideChange : std::uint8_t
    {
        None = 0, // empty, or two or more puts, or two or more deletes
        Put = 1,
        Move = 2,
        Delete = 3,
    };

    enum class ConflictCase : std::uint8_t
    {
        PutPut = 0,
        MovePut = 1,
        PutDelete = 2,
        MoveMove = 3,
        MoveDelete = 4,
        DeleteDelete = 5,
        Other = 6,
    };

    // Both borrowed; they must outlive the strategy.
    FileSystemConflictsBase(FsCryptoContextBase* cryptoContext, const NodeKvHelper* helpers);
    ~FileSystemConflictsBase() override;

    // The transactions to apply instead of both conflicting ones; empty to decline (a conflicting
    // key that is not a forward directory-entry key, or no conflict at all). Errors of the parse
    // and of the renaming (among them "HMAC mismatch.") leave it.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    // True for forward directory-entry keys.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

    // One forward record in clear: parent id, the entry's keys and ids, its name and its link
    // target (empty when none). May throw.
    virtual void ParsePathKeyValue(const ConstTuple& key, const ConstTuple& value, FileId* parentId,
                                   FsManager::EntryKey* entry, std::string* name,
                                   std::string* linkTarget) const = 0;
    // The same entry under its name followed by "_conflicted", every field written for the new
    // name.
    virtual KeyValue MakeConflictedEntry(const ConstTuple& key, const ConstTuple& value) const = 0;

    // A renamed entry's name in the directory, its HMAC under the directory's key and its
    // forward key.
    struct ConflictedName
    {
        std::string name;
        MutableBuffer hmac;
        Tuple key;
    };
    // The name followed by "_conflicted"; when store is given and that name is taken in the
    // directory (`parentKey` is its forward key), followed by "_conflicted" and a counter from 2
    // up instead (one point read of the store per candidate). A second clash on one name would
    // otherwise write over the first conflicted entry, which then drops out of the tree.
    static ConflictedName ChooseConflictedName(FsCryptoContextBase& crypto,
                                               const TupleKeyStore* store, const FileId& parent,
                                               const std::string& name,
                                               const SecureString& parentKey);

    static SideChange ClassifySide(const TransactionUpdates& updates);
    static ConflictCase ClassifyCase(SideChange ours, SideChange theirs);

protected:
    FsCryptoContextBase& Crypto() const { return *cryptoContext; }
    const NodeKvHelper& Helpers() const { return *helpers; }
    // True when the logger admits records of that level (6 info, 7 debug).
    bool LogsAt(int level) const;

    // ChooseConflictedName with this strategy's crypto context.
    ConflictedName ChooseConflictedName(const TupleKeyStore* store, const FileId& parent,
                                        const std::string& name,
                                        const SecureString& parentKey) const;

private:
    // Our and their update of the contested key, with the other half of a move of either side
    // when there is one.
    struct NameConflict
    {
        const KeyValueUpdate& ours;
        const KeyValueUpdate& theirs;
        const KeyValueUpdate* ourFurther = nullptr;
        const KeyValueUpdate* theirFurther = nullptr;
        // The sides' whole updates, whose records beside the entry (from version 11 a created
        // entry's link record) stay with the entry that keeps a name; null for none.
        const TransactionUpdates* ourSide = nullptr;
        const TransactionUpdates* theirSide = nullptr;
    };

    using Result = std::vector<TransactionUpdates>;

    // Every put of ours, then every put of theirs, each as a transaction of its own.
    Result PutsOfBothSides(const TransactionUpdates& ours, const TransactionUpdates& theirs,
                           const char* logLine) const;
    Result PutPut(const TransactionConflicts& conflicts, const TransactionUpdates& ours,
                  const TransactionUpdates& theirs) const;
    Result TrivialPutDelete(const TransactionConflicts& conflicts, const TransactionUpdates& ours,
                            const TransactionUpdates& theirs) const;
    Result MovePut(const TransactionConflictsProvider& provider,
                   const TransactionConflicts& conflicts, const TransactionUpdates& ours,
                   const TransactionUpdates& theirs, SideChange theirChange) const;
    Result MoveMove(const TransactionConflictsProvider& provider,
                    const TransactionConflicts& conflicts, const TransactionUpdates& ours,
                    const TransactionUpdates& theirs) const;
    Result MoveDelete(const TransactionConflictsProvider& provider,
                      const TransactionConflicts& conflicts, const TransactionUpdates& ours,
                      const TransactionUpdates& theirs, SideChange ourChange) const;
    Result Default(const TransactionConflictsProvider& provider,
                   const TransactionConflicts& conflicts, const TransactionUpdates& ours,
                   const TransactionUpdates& theirs) const;

    // Their record with both shared flags, when both updates put the same entry (same file id,
    // type and link target).
    std::optional<KeyValue> IncidentalMerge(const TransactionConflict& conflict) const;
    Result Rename(const NameConflict& conflict) const;
    bool DifferentEntries(const TransactionConflict& conflict) const;
    FileId EntryIdOf(const KeyValueUpdate& update) const;
    // W with the shared flag set when L puts the same entry shared.
    void TransferShared(const KeyValueUpdate& ours, KeyValueUpdate& winning) const;

    FsCryptoContextBase* cryptoContext;
    const NodeKvHelper* helpers;
};
