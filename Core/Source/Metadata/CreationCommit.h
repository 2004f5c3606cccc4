#pragma once

#include "Metadata/FileSystemManagerBase.h"

#include <functional>
#include <memory>
#include <optional>

class TupleKeyStore;
class TupleWriteBatch;

// A name another entry holds, refused as the path resolver's check refuses it:
// DirExistsException when a directory holds it, FileExistsException otherwise.
[[noreturn]] void ThrowNameTaken(FsEntry::Type holder);

// The type of the entry `name` names under `parent` (letter case folded as the name HMAC folds
// it); nothing when there is none.
std::optional<FsEntry::Type> TypeOfName(FileSystemManagerBase& manager, const LinkId& parent,
                                        const std::string& name);

// Commits a creation's batch. When the batch required the entry's forward key absent and the
// store finds it taken, nothing is written and ThrowNameTaken tells the holder's type as
// `typeOfTaken` reads it then (a file's when the name is free again by then).
void CommitCreation(TupleKeyStore& store, std::shared_ptr<TupleWriteBatch> batch,
                    const std::function<std::optional<FsEntry::Type>()>& typeOfTaken);
