#pragma once

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace Detail {

// Holds ICU's shared NFD normaliser (owned by ICU, never freed here). Stateless apart from that
// pointer; safe for concurrent use.
class UnicodeNormalizerImpl
{
public:
    // Throws InternalErrorException "Unable to initialize NFD normalizer" when ICU cannot provide
    // the normaliser.
    UnicodeNormalizerImpl();

    // Whether text is in normalisation form D. Throws InternalErrorException "Cannot detect the
    // unicode normalization form" when ICU fails.
    bool IsNfd(const icu::UnicodeString& text) const;

    // The NFD form of text. Throws InternalErrorException "Unable to normalize text to NFD" when
    // ICU fails.
    icu::UnicodeString Normalize(const icu::UnicodeString& text) const;

private:
    const icu::Normalizer2* normalizer;
};

} // namespace Detail
