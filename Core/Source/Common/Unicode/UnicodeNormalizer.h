#pragma once

#include <memory>
#include <string>

namespace Detail {
class UnicodeNormalizerImpl;
}

// Brings UTF-8 text, in practice file and directory paths, into Unicode normalisation form D, so
// that names differing only in composed and decomposed characters name the same entry.
// Thread-safe: one instance may serve concurrent callers.
class UnicodeNormalizer
{
public:
    // Throws InternalErrorException when ICU cannot provide the NFD normaliser.
    UnicodeNormalizer();
    ~UnicodeNormalizer();

    UnicodeNormalizer(const UnicodeNormalizer&) = delete;
    UnicodeNormalizer& operator=(const UnicodeNormalizer&) = delete;

    // Returns utf8 in NFD. Text already in NFD comes back byte for byte, also when it holds
    // invalid UTF-8 sequences (they pass through untouched). Throws InvalidArgumentException when
    // text that needs normalising is not valid UTF-8: converting it would replace the bad
    // sequences and could merge distinct names into one. Throws InternalErrorException when ICU
    // fails.
    std::string ToNfd(const std::string& utf8) const;

private:
    std::unique_ptr<Detail::UnicodeNormalizerImpl> impl;
};
