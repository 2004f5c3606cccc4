#pragma once

#include "Common/FileId/FileId.h"

#include <cstdint>

class TupleKeyStore;

// Records that the file is backed by one object of a data store: one batch that claims the
// record's one-key range and puts the empty-valued record, committed at once. The client writes
// group 0. Throws what the store's commit throws; nothing is written then.
void AddSingleObjectFileRecord(TupleKeyStore& keyStore, const FileId& file, std::uint64_t group);
