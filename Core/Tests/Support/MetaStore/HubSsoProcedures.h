#pragma once

// The single sign-on procedures of the stand-in hub, over a store of filespace key entries of its
// own (the hub keeps them apart from the synchronised records, so clients reach them only through
// these procedures). Their rules, the team's own:
// - "SetFilespaceKey" (sub-tuple (bytes cipher text, bytes IV), uint8 number) stores one entry
//   under a new random id: key (6, 6, id), value (sub-tuple (bytes IV, bytes cipher text), uint64
//   number), adaptive encoding; the pair is stored the other way round from how it arrives, as
//   the hub does;
// - "ListFilespaceKeys" (arguments not read) answers every entry, in key order, as one range
//   (6, 6, __min__) to (6, 6, __max__);
// - an argument tuple of the wrong shape throws std::out_of_range "elementIndex too big" (too few
//   elements) or InvalidArgumentException "SetFilespaceKey: malformed arguments" (an element of
//   another type), and stores nothing.

#include "MetaStore/Common/MetaStoreProcControl.h"

namespace HubSsoProcedures {

// Registers both procedures on the hub's store, over a new empty entry store.
void Register(MetaStoreProcControl& hubStore);

} // namespace HubSsoProcedures
