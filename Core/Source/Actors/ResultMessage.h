/*
 * Wraps a call's result as a Message, so that results of different types travel through one
 * pointer type.
 */
#pragma once

#include "Actors/CommonResultTypes.h"
#include "Actors/Message.h"

#include <utility>

// The value a call produced, on its way from the callee to the caller's future.
template <typename T>
class ResultMessage : public Message
{
public:
    explicit ResultMessage(T value);
    ~ResultMessage() override;

    // Moves the value out, so it is meant to be taken once.
    T TakeValue() { return std::move(m_value); }

private:
    T m_value;
};

template <typename T>
ResultMessage<T>::ResultMessage(T value)
    : m_value(std::move(value))
{}

template <typename T>
ResultMessage<T>::~ResultMessage() = default;

// A void member cannot exist, so this one carries no value.
template <>
class ResultMessage<void> : public Message
{
public:
    ResultMessage() = default;
    ~ResultMessage() override;
};

#define ZT_DECLARE_RESULT_MESSAGE(T) extern template class ResultMessage<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DECLARE_RESULT_MESSAGE)
#undef ZT_DECLARE_RESULT_MESSAGE
