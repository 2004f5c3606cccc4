#pragma once

#include "Actors/Message.h"

#include <utility>

// The value a call produced, on its way from the callee to the caller's future.
template <typename T>
class ResultMessage : public Message
{
public:
    explicit ResultMessage(T value)
        : m_value(std::move(value))
    {}
    T TakeValue() { return std::move(m_value); }

private:
    T m_value;
};

template <>
class ResultMessage<void> : public Message
{};
