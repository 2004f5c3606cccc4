#pragma once

// Hub service envelopes as service_payload_decoder.py reads them: a decoder that compiles the same
// schemas for Python's protobuf runtime and shares no code with this side, so a test can check
// what the C++ side wrote without trusting the C++ side's reading of it.
//
//     EXPECT_EQ(ServiceTest::DecodeInPython("KeyStore/SnapshotService/SnapshotRequest.proto",
//                                           {{"request", envelopeBytes}}),
//               (std::vector<std::string>{"snapshot_request={request_type=LIST_SNAPSHOTS_REQUEST}"}));

#include <string>
#include <utility>
#include <vector>

namespace ServiceTest {

// One line per envelope ("request" or "response", and its bytes): the envelope's service
// extensions as name={...}, fields in field-number order, sub-messages in braces, bytes in
// hexadecimal, enums by name. The schema is the service's .proto file below Core/Source. A test
// failure, and no lines, when the decoder does not run to its end.
std::vector<std::string>
DecodeInPython(const std::string& schema,
               const std::vector<std::pair<std::string, std::string>>& envelopes);

// The same envelopes whole, each as one line of protobuf's text format ("request_id: 1 ...
// [meta_store_request] { ... }"), the extensions of nested messages included.
std::vector<std::string>
DecodeWholeInPython(const std::string& schema,
                    const std::vector<std::pair<std::string, std::string>>& envelopes);

} // namespace ServiceTest
