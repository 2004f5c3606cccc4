#pragma once

// The metadata-store requests the stand-in's tests send with HubKeyStoreProbe, built as a client
// would: a push is one transaction's sync-time index entry, as a client's push pass sends it.

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"

#include <cstdint>
#include <optional>
#include <string>

namespace HubTest {

// The epoch fields of an apply.
struct ApplyEpoch
{
    std::uint32_t node;
    std::uint64_t epoch;
    std::uint64_t connection;
};

// The push of the transaction (node, counter) that puts the text key (file-system data) to the
// text value, its value based on the hub time `base`; the store time is the hub's birth (0, 1).
MetaStoreRequestMsg PushRequest(std::uint32_t node, std::uint64_t counter, const std::string& key,
                                const std::string& value, std::optional<ApplyEpoch> epoch,
                                const Version& base = Version(0, 1));

// A fetch of the whole key space at the zero time.
MetaStoreRequestMsg FetchRequest(KeySpace space,
                                 std::optional<std::uint64_t> maxKeys = std::nullopt);

MetaStoreRequestMsg ProcedureRequest(const std::string& name, const Tuple& arguments = Tuple());

// Element 0 of a procedure answer's result tuple, read as a Version ("GetHubTime").
Version ResultVersion(const ServiceBaseProto::ResponseMsg& response);

} // namespace HubTest
