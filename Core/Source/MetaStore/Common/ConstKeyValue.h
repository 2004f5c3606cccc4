#pragma once

#include "Common/Tuple/ConstTuple.h"

// A key and its value as views; the bytes belong to whoever produced them.
struct ConstKeyValue
{
    ConstTuple key;
    ConstTuple value;
};
