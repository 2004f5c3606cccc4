#pragma once

#include "Common/Tuple/ConstTuple.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace TupleTest {
// Bytes from hexadecimal pairs separated by blanks, e.g. "01 02 00 61".
inline std::string FromHex(std::string_view hex)
{
    std::string bytes;
    std::istringstream stream{std::string(hex)};
    std::string pair;
    while (stream >> pair)
    {
        bytes += static_cast<char>(std::stoul(pair, nullptr, 16));
    }
    return bytes;
}

// Upper-case hexadecimal pairs separated by blanks.
inline std::string ToHex(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes)
    {
        if (!hex.empty())
        {
            hex += ' ';
        }
        hex += Digits[static_cast<unsigned char>(c) >> 4];
        hex += Digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

inline std::string BytesOf(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

// A heap block of exactly the given bytes, so that the address sanitizer reports any read past
// the end (a std::string would hide small over-reads in its inline buffer and terminating 0).
class ExactBytes
{
public:
    explicit ExactBytes(std::string_view bytes)
        : m_size(bytes.size())
        , m_data(std::make_unique<char[]>(bytes.size()))
    {
        std::copy(bytes.begin(), bytes.end(), m_data.get());
    }

    ConstTuple View() const { return ConstTuple(m_data.get(), m_size); }
    const char* Data() const { return m_data.get(); }
    std::uint64_t Size() const { return m_size; }

private:
    std::uint64_t m_size;
    std::unique_ptr<char[]> m_data;
};

// Runs the call and checks that it throws E with the text in its report.
template <typename E, typename Call>
void ExpectThrowWith(Call&& call, const std::string& text)
{
    try
    {
        call();
        ADD_FAILURE() << "expected an exception with \"" << text << "\"";
    }
    catch (const E& error)
    {
        EXPECT_NE(std::string(error.what()).find(text), std::string::npos)
            << "report: " << error.what();
    }
}
} // namespace TupleTest
