#pragma once

// The stand-in hub's procedure "ListExternalFilesByDataStoreName": one page of the files linked
// to a data store, read from the hub's authoritative store.
// - Arguments: (text name, unsigned limit), the cursor in the second argument tuple: empty, (UUID
//   key id) or (UUID key id, file id).
// - The files are the linked-file records (18, 11, key id, file) of the data store's current key
//   id (from its record (18, 1, name)) and of every key id its rekey records (18, 2, name, key id)
//   name, in key order: key ids in their key order, each key id's files in theirs. A page holds
//   the files after the cursor (a cursor without a file starts at its key id's first file), at
//   most `limit` of them.
// - The answer is (sub-tuple of file ids, sub-tuple cursor, text error). The cursor is the last
//   returned (key id, file) when more files follow, else empty; the error is empty on success and
//   "Data store with name <name> does not exist" (files and cursor empty) when the name has no
//   record. A limit of 0 answers an empty page without a cursor: there is no last file to go on
//   from, and a cursor that never moves would loop a caller forever.
// Arguments of other shapes throw InvalidArgumentException "ListExternalFilesByDataStoreName:
// malformed arguments" (type 4 at the service) and read nothing.

#include "MetaStore/Common/MetaStoreProcControl.h"

namespace HubTest {

inline constexpr const char* ListExternalFilesProcedure = "ListExternalFilesByDataStoreName";

// Registers the procedure on the hub's store; called before the store's actor starts
// (StandInHub's set-up).
void RegisterListExternalFiles(MetaStoreProcControl& hubStore);

} // namespace HubTest
