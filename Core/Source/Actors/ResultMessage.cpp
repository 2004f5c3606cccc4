/*
 * Emits the common value types' instantiations that the header declares extern.
 */
#include "Actors/ResultMessage.h"

ResultMessage<void>::~ResultMessage() = default;

#define ZT_DEFINE_RESULT_MESSAGE(T) template class ResultMessage<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DEFINE_RESULT_MESSAGE)
#undef ZT_DEFINE_RESULT_MESSAGE
