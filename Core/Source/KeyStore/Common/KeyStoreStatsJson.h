#pragma once

// The key-store statistics object of the "keyStore" route, rendered alike by the handler of the
// versioned key store and by the one of the metadata-store key store.

#include "KeyStore/Common/KeyStoreStats.h"

#include <Poco/JSON/Object.h>

// The counters under their own names, "lmdbStats" and "wiredTigerStats" as nested objects only
// when the record carries them. The LMDB page size, the map's expansions and the WiredTiger page
// sizes are not part of the reply.
Poco::JSON::Object KeyStoreStatsObject(const KeyStoreStats& stats);
