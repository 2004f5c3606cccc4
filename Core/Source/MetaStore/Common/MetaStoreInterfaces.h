#pragma once

#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/Common/MetaStoreBackup.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreConfigObserver.h"
#include "MetaStore/Common/MetaStoreConflict.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "MetaStore/Common/MetaStoreEvictionControl.h"
#include "MetaStore/Common/MetaStoreGCControl.h"
#include "MetaStore/Common/MetaStoreGCFilterControl.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/Common/MetaStoreLoadAdapter.h"
#include "MetaStore/Common/MetaStoreModTime.h"
#include "MetaStore/Common/MetaStoreNotifierClient.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "MetaStore/Common/MetaStoreSetupControl.h"
#include "MetaStore/Common/MetaStoreStaleMetaListener.h"
#include "MetaStore/Common/MetaStoreStoredProc.h"
#include "MetaStore/Common/MetaStoreSynchronizerTime.h"
#include "MetaStore/Common/MetaStoreViewControl.h"
#include "MetaStore/Common/RemoteMetaStoreStoredProc.h"
#include "MetaStore/Common/SnapshotCleanup.h"
#include "MetaStore/Common/SnapshotInternals.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "MetaStore/Common/SnapshotObserver.h"
#include "MetaStore/Common/StaleMetaListenerClient.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/Common/SyncStoreClient.h"
#include "MetaStore/Common/UpgradeProcedure.h"

#include <memory>

// Everything a metadata store offers its hosting actor: the metadata store itself, and the
// failed-state store that stands in when the store could not be built or opened.
class MetaStoreInterfaces : public TupleKeyStore,
                            public MetaStoreSetupControl,
                            public MetaStoreStoredProc,
                            public SyncStore,
                            public RemoteMetaStoreStoredProc,
                            public MetaStoreConflict,
                            public MetaStoreIndexControl,
                            public MetaStoreGCFilterControl,
                            public MetaStoreViewControl,
                            public MetaStoreCacheControl,
                            public MetaStoreModTime,
                            public MetaStoreSynchronizerTime,
                            public ClientSynchronizerControl,
                            public SyncStoreClient,
                            public MetaStoreBackup,
                            public MetaStoreControlInternal,
                            public UpgradeProcedure,
                            public MetaStoreProcControl,
                            public MetaStoreNotifierClient,
                            public SnapshotManagerBase,
                            public SnapshotCleanup,
                            public SnapshotInternals,
                            public SnapshotObservable,
                            public SnapshotObserver,
                            public MetaStoreEvictionControl,
                            public MetaStoreGCControl,
                            public StaleMetaListenerClient,
                            public MetaStoreStaleMetaListener,
                            public MetaStoreConfigObserver,
                            public MetaStoreLoadAdapter
{
public:
    // Brings the store up; does nothing when it is up.
    virtual void Open() = 0;
    // Brings the store down; does nothing when it is down.
    virtual void Close() = 0;
    // The byte key store under the metadata store.
    virtual std::shared_ptr<KeyStore> GetKeyStore() const = 0;
};
