#pragma once

namespace V3 {

// Makes the key-store service's messages known to the protobuf runtime: extension 101 of both
// envelopes and the name table of the request-type enum. An envelope parsed before this keeps the
// extension among its unknown bytes, and a static-library link may leave out a generated file
// that no code names, so every process that exchanges these messages calls this once at start-up,
// before it parses one. Checks the protobuf runtime against the headers (the runtime aborts on a
// mismatch). Idempotent and thread-safe.
void RegisterKeyStoreServiceMessages();

} // namespace V3
