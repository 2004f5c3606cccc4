/*
 * Runs envelopes through the shared Python decoder with the lock service's proto and strips the
 * extension wrapper from each line.
 */
#include "KeyRangeLocking/PythonDecoder.h"

#include "Support/Service/PayloadDecoder.h"

#include <gtest/gtest.h>

namespace KeyRangeLockingTest {

std::vector<std::string>
DecodeInPython(const std::vector<std::pair<std::string, std::string>>& envelopes)
{
    std::vector<std::string> payloads;
    for (const std::string& line :
         ServiceTest::DecodeInPython("KeyRangeLocking/KeyRangeLocking.proto", envelopes))
    {
        // The lock service's extension alone: "key_range_locking_request={...}" gives "...".
        const std::size_t open = line.find("={");
        // For an empty line find gives npos, so back() is not reached.
        if (open == std::string::npos || line.back() != '}')
        {
            ADD_FAILURE() << "no extension 106 in: " << line;
            // Keeps one output line per envelope even after a failure.
            payloads.push_back(line);
            continue;
        }
        // For "a={xy}", open is 1 and the size 6, giving substr(3, 2), "xy".
        payloads.push_back(line.substr(open + 2, line.size() - open - 3));
    }
    return payloads;
}

} // namespace KeyRangeLockingTest
