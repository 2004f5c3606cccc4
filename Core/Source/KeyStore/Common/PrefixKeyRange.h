#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/KeyRange.h"

// The range of every key that extends the prefix by at least one element: from the prefix
// followed by a Min marker to the prefix followed by a Max marker. In the tuple order these
// markers sort before and after every data element, so the range holds each key that starts with
// the prefix's elements and has one more, and neither the prefix itself nor any other key.
KeyRange MakePrefixKeyRange(const ConstTuple& prefix);
