#pragma once

#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/FetchRequest.h"

#include <cstdint>
#include <functional>
#include <vector>

// RequestBuilder in the stages' terms, over boxed ranges; the number is passed through unchanged.
using StageRequestBuilder =
    std::function<FetchRequest<BoxedRange>(const std::vector<BoxedRange>&, std::uint32_t)>;
