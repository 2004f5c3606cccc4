#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Metadata/FileSystemConflictsBase.h"

#include <memory>
#include <optional>
#include <string>

class TupleKeyStore;

// The file-system conflict strategy of filespace versions above 4: every decision is the base's;
// this reads one forward record with the check that it belongs under its name, and writes our
// entry again under its name followed by "_conflicted", every field encrypted anew for the new
// name.
class FileSystemConflicts : public FileSystemConflictsBase
{
public:
    // All borrowed. store, when given, is the file-system actor's view of the metadata store:
    // the renaming reads through it whether the new name is already taken in the directory (one
    // awaited point read per candidate name); without it the name is not checked.
    FileSystemConflicts(FsCryptoContextBase* cryptoContext, const NodeKvHelper* helpers,
                        const TupleKeyStore* store = nullptr);
    ~FileSystemConflicts() override;

    // The full parse. The entry's link id is read too (versions 6 to 10 report the one id as
    // both). bwdKey gets a directory's backward key and stays empty for every other type.
    // Throws CryptoException "HMAC mismatch." when the name does not hash to the key's name
    // HMAC; the outputs written before stay written.
    void ParsePathKeyValue(const ConstTuple& key, const ConstTuple& value, FileId* parentId,
                           FsManager::EntryKey* entry, std::optional<SecureString>* bwdKey,
                           std::string* name, std::string* linkTarget) const;
    void ParsePathKeyValue(const ConstTuple& key, const ConstTuple& value, FileId* parentId,
                           FsManager::EntryKey* entry, std::string* name,
                           std::string* linkTarget) const override;
    // The entry keeps its ids (link and file), type, keys, link target and shared flag. The new
    // name is the name followed by "_conflicted"; when a store was given and that name is taken
    // in the directory, followed by "_conflicted" and a counter from 2 up instead.
    KeyValue MakeConflictedEntry(const ConstTuple& key, const ConstTuple& value) const override;

private:
    const TupleKeyStore* store;
};

// The strategy of the filespace version (0: the process's known version): V4::FileSystemConflicts
// for version 4, FileSystemConflicts above. Versions below 4 throw FilespaceVersionException: their
// path records have a strategy of their own (V3::FileSystemConflicts). The arguments are
// FileSystemConflicts'.
std::unique_ptr<FileSystemConflictsBase> MakeFileSystemConflicts(FilespaceVersion version,
                                                                 FsCryptoContextBase* cryptoContext,
                                                                 const NodeKvHelper* helpers,
                                                                 const TupleKeyStore* store);
