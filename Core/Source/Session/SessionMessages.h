#pragma once

// Makes the hub session's messages known to the protobuf runtime: extension 202 (the session
// service) and 203 (the authentication service) of both envelopes, and the name tables of both
// request-type enums. An envelope parsed before this keeps those extensions among its unknown
// bytes, and a static-library link may leave out a generated file that no code names, so every
// process that exchanges these messages calls this once at start-up, before it parses one.
// Checks the protobuf runtime against the headers (the runtime aborts on a mismatch).
// Idempotent and thread-safe.
void RegisterSessionMessages();
