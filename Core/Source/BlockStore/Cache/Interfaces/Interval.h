#pragma once

#include <ostream>

// A half-open interval [first, end) of ordered values; empty when first equals end. A plain value.
template <typename T>
struct Interval
{
    T Size() const { return end - first; }
    bool IsEmpty() const { return first == end; }
    bool Contains(T value) const { return first <= value && value < end; }

    friend bool operator==(const Interval&, const Interval&) = default;

    T first{};
    T end{};
};

// "(first, end)".
template <typename T>
std::ostream& operator<<(std::ostream& stream, const Interval<T>& interval)
{
    return stream << '(' << interval.first << ", " << interval.end << ')';
}
