#pragma once

#include "Node/AtomicCounter.pb.h"
#include "Support/Service/ScriptedService.h"

#include <cstdint>

namespace NodeTestSupport {

// A scripted hub's successful answer to a counter call, carrying `value`.
inline ServiceTest::Answer CounterValue(std::int64_t value)
{
    return ServiceTest::Answer::Success([value](const RequestMessage&, ResponseMessage& response) {
        response.GetContent().MutableExtension(counter_response)->set_value(value);
    });
}

} // namespace NodeTestSupport
