#pragma once

// The file-system procedures of the stand-in hub. Their rules, the team's own (what the real hub
// does is the hub's; clients rely only on the records that come back):
// - node records lie under (2, id, kind, ...); a directory's entries are its forward records
//   (2, directory, 40, name key); an entry whose forward value holds uint8 2 in element 2 is a
//   directory, and its own entries lie under element 1 of that value: the first id of a (link id,
//   file id) pair, or the one id where the value holds only one;
// - "GetDirRecursive" (uint32 snapshot, FileId directory, uint32 maxNodes, uint32 maxDirs) and
//   "GetDirsRecursive" (uint32 snapshot, sub-tuple of FileId directories, uint32 maxNodes, uint32
//   maxDirs) answer the forward records of the directories and then of their subdirectories,
//   breadth first in key order, one range (2, directory, 40, *) per directory, at most maxDirs
//   ranges and maxNodes records in all; the range where the record budget runs out is cut short
//   at its last record (its covered range says so) and nothing follows it; a directory met twice
//   is answered once (damaged records can loop);
// - "GetParentDir" (uint32 snapshot, FileId node, uint8 layout flag) answers the backward records
//   (2, id, 30, *) of the node, then of its parent (element 3 of the first backward key), and so
//   on until an id without backward records or one met before, one range per id; the flag is
//   accepted and not read, as the stand-in knows one layout only;
// - records are read at the call's snapshot; a parameter tuple of the wrong shape throws
//   std::out_of_range "elementIndex too big" or the element's conversion error.

#include "MetaStore/Common/MetaStoreProcControl.h"

namespace HubDirectoryProcedures {

// Registers the three procedures on the hub's store.
void Register(MetaStoreProcControl& hubStore);

} // namespace HubDirectoryProcedures
