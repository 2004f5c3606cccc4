/*
 * Checks that a BioBox gives back what was written to it or passed in, that ReadAll drains it, and
 * that NewBuffer leaves it empty.
 */
#include "Crypto/BioBox.h"

#include <gtest/gtest.h>

#include <string>

TEST(BioBoxTest, ReadsBackWhatWasWrittenOrGiven)
{
    const BioBox empty;
    EXPECT_EQ(0u, empty.ReadAll().GetSize());

    BioBox writable;
    ASSERT_EQ(5, BIO_write(writable.Get(), "bytes", 5));
    const MutableBuffer written = writable.ReadAll();
    EXPECT_EQ("bytes", std::string(written.GetBegin(), written.GetSize()));
    EXPECT_EQ(0u, writable.ReadAll().GetSize());

    // The explicit length keeps the embedded null byte in the text.
    const std::string text("PEM\0text", 8);
    BioBox readable(text);
    const MutableBuffer read = readable.ReadAll();
    EXPECT_EQ(text, std::string(read.GetBegin(), read.GetSize()));

    // A new buffer replaces the old one.
    readable.NewBuffer();
    EXPECT_EQ(0u, readable.ReadAll().GetSize());
}
