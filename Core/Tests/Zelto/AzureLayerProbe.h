#pragma once

// Test support: what the Azure request layer logs, asked from tests whose translation units hold
// the REST layer (whose HttpHeaders clash with the object stores'): this header names neither.
//
//     SetAzureLogLevel(LogLevel::Debug);                                 // or the "app" route
//     EXPECT_EQ(AzureLayerProbe::LinesOfOneRequest("zt-missing-1"), 2U); // started, completed

#include <cstddef>
#include <string>

namespace AzureLayerProbe {

// The layer's own level, 0 to 4.
int LayerLevel();
// Runs one existence check of `container` (which must not exist) against the shared azurite
// (AzuritePeer::Shared) and returns how many lines the layer wrote of it. Throws when the check
// does not answer that the container is missing.
std::size_t LinesOfOneRequest(const std::string& container);

} // namespace AzureLayerProbe
