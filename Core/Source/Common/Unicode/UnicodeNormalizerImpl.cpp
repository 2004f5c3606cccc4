/*
 * Wraps ICU's NFD normaliser and turns its status codes into InternalErrorException with ICU's
 * error name attached. The constructor fetches the shared instance that both other methods then
 * use.
 */
#include "Common/Unicode/UnicodeNormalizerImpl.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

namespace Detail {

UnicodeNormalizerImpl::UnicodeNormalizerImpl()
{
    UErrorCode status = U_ZERO_ERROR;
    normalizer = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr)
    {
        THROW_EXCEPTION(InternalErrorException("Unable to initialize NFD normalizer"),
                        u_errorName(status));
    }
}

bool UnicodeNormalizerImpl::IsNfd(const icu::UnicodeString& text) const
{
    // Must start as U_ZERO_ERROR, because ICU functions return at once when handed a status that
    // already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized = normalizer->isNormalized(text, status);
    // Checked before the result is used, which means nothing after a failure. U_FAILURE is false
    // for ICU's warnings.
    if (U_FAILURE(status))
    {
        THROW_EXCEPTION(InternalErrorException("Cannot detect the unicode normalization form"),
                        u_errorName(status));
    }
    return normalized;
}

icu::UnicodeString UnicodeNormalizerImpl::Normalize(const icu::UnicodeString& text) const
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized;
    normalizer->normalize(text, normalized, status);
    if (U_FAILURE(status))
    {
        THROW_EXCEPTION(InternalErrorException("Unable to normalize text to NFD"),
                        u_errorName(status));
    }
    return normalized;
}

} // namespace Detail
