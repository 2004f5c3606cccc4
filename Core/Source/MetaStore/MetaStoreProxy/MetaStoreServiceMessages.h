#pragma once

// Makes the metadata-store service's messages known to the protobuf runtime: extension 201 of
// both envelopes, extension 100 of the response error and the name tables of the two type enums.
// An envelope parsed before this keeps those extensions among its unknown bytes, and a
// static-library link may leave out a generated file that no code names, so every process that
// exchanges these messages calls this once, before it parses one. Checks the protobuf runtime
// against the headers (the runtime aborts on a mismatch). Idempotent and thread-safe.
void RegisterMetaStoreServiceMessages();
