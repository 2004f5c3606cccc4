#pragma once

// The key-range lock envelopes as the independent Python decoder reads them (PayloadDecoder.h),
// with the lock service's payload alone on each line.
//
//     EXPECT_EQ(KeyRangeLockingTest::DecodeInPython({{"request", envelopeBytes}}),
//               (std::vector<std::string>{"type=LIST_LOCKED_RANGES"}));

#include <string>
#include <utility>
#include <vector>

namespace KeyRangeLockingTest {

// One line per envelope ("request" or "response", and its bytes): the extension-106 payload's
// fields in field-number order, sub-messages in braces, bytes in hexadecimal, enums by name.
// A test failure, and no lines, when the decoder does not run to its end.
std::vector<std::string>
DecodeInPython(const std::vector<std::pair<std::string, std::string>>& envelopes);

} // namespace KeyRangeLockingTest
