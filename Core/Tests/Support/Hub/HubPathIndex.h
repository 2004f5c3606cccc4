#pragma once

// The stand-in hub's path index: its store keeps the backward record of every forward record
// that reaches it, derived as the clients' stores derive theirs, so that "GetParentDir"
// (HubDirectoryProcedures.h) answers an entry's parent chain from what the nodes pushed. Clients
// push forward records only; without the index the hub would hold no backward record and no
// node could find an entry by id that it had not reached by path.
//
// The records are read in the layout of `version`; Unknown takes the process's filespace
// version when the first forward record is indexed (a hub in a test's process serves the
// filespace of that test). A forward record indexed while neither is known throws
// AssertionFailedException "Querying the filespace version before it is known.", and its commit
// fails: a hub that cannot read the records keeps none of them rather than wrong ones.

#include "Common/FileSpace/FilespaceVersion.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"

namespace HubTest {

// Registers the index on the hub's store; called before the store's actor starts
// (StandInHub's set-up), so that no call reaches the store without it.
void RegisterPathIndex(MetaStoreIndexControl& hubStore, FilespaceVersion version);

// The linked-file index (18, 11, key id, file) of every single-object file whose record reaches
// the hub, derived as a hub derives it (from the metadata record up to version 10, from the
// base-pointer record from 11 on), so that "ListExternalFilesByDataStoreName" finds what the
// nodes linked. Layout and set-up as RegisterPathIndex.
void RegisterLinkedFilesIndex(MetaStoreIndexControl& hubStore, FilespaceVersion version);

} // namespace HubTest
