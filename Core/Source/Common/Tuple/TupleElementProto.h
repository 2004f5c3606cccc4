#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Tuple/TupleElement.h"

#include <cstdint>

// The byte format of one tuple element: its size, writing with the fixed and the adaptive writer,
// decoding and the typed three-way comparison under which every store orders its keys.
//
// Integers and length fields are little-endian. Readers take the number of bytes that remain in
// the tuple from the element's start and never read beyond them: an element whose length field or
// payload reaches past them is corrupt and throws std::out_of_range.
class TupleElementProto
{
public:
    TupleElementProto() = delete;

    // The encoded size of the element at `element`, 0 for an unknown code (which ends every walk).
    // REQUIRES: `available` bytes are readable at `element`.
    // Throws std::out_of_range when `available` is 0 or the element does not fit in it.
    static std::uint64_t GetSize(const char* element, std::uint64_t available);

    // The element at `element`, with its code normalised to a base code (unknown codes decode as
    // Invalid). When `size` is given it receives the encoded size as GetSize computes it.
    // Throws as GetSize does.
    static TupleElement Decode(const char* element, std::uint64_t available,
                               std::uint64_t* size = nullptr);

    // Three-way comparison of two encoded elements: negative, 0 or positive (only the sign
    // counts). Texts compare byte-wise when caseSensitive, else code point by code point after
    // Unicode lower-casing. Throws InvalidArgumentException "Invalid key element type" when a code
    // is 19 or more (AnySuffix included), std::out_of_range as GetSize does.
    static int Compare(const char* a, std::uint64_t availableA, const char* b,
                       std::uint64_t availableB, bool caseSensitive);

    // The comparison of two whole encoded tuples (ConstTuple::Compare over raw bytes): element by
    // element, a proper prefix first. Throws as Compare does for the elements the walk reaches.
    static int CompareTuples(const char* a, std::uint64_t sizeA, const char* b, std::uint64_t sizeB,
                             bool caseSensitive);

    // Bytes that InitFixed will write for the element. Texts and byte ranges longer than 65535
    // bytes are cut to 65535 bytes and a warning is logged here. Throws InvalidArgumentException
    // for a sub-tuple of 65536 bytes or more.
    static std::uint64_t NeededSizeFixed(const TupleElement& element);

    // Bytes that InitAdaptive will write for the element. Throws InvalidArgumentException
    // "Requested too large tuple buffer" for a payload longer than 4294967295 bytes.
    static std::uint64_t NeededSizeAdaptive(const TupleElement& element);

    // The fixed encoded size of a sub-tuple of `length` bytes. Throws InvalidArgumentException
    // from 65536 bytes on.
    static std::uint64_t NeededTupleSizeFixed(std::uint64_t length);

    // Writes the element with 16-bit length fields and returns the bytes written (0 for Invalid
    // and unknown codes). REQUIRES: NeededSizeFixed(element) bytes are writable at destination.
    static std::uint64_t InitFixed(char* destination, const TupleElement& element);

    // Writes the element with the smallest length field that fits and returns the bytes written.
    // REQUIRES: NeededSizeAdaptive(element) bytes are writable at destination.
    static std::uint64_t InitAdaptive(char* destination, const TupleElement& element);

private:
    friend class TupleElement;
    friend class ConstTuple;

    // Decode with the Version widths of the given key stack, read once per walk.
    static TupleElement DecodeAt(const char* element, std::uint64_t available, std::uint64_t& size,
                                 KeyStackVersion keyStack);

    // Compare, also returning the encoded sizes of both elements so that a walk can step on.
    // `depth` is the nesting level of the tuples holding the two elements.
    static int CompareAt(const char* a, std::uint64_t availableA, const char* b,
                         std::uint64_t availableB, bool caseSensitive, KeyStackVersion keyStack,
                         std::uint64_t& sizeA, std::uint64_t& sizeB, unsigned depth);

    // CompareTuples of two tuples nested `depth` levels deep.
    static int CompareTuplesAt(const char* a, std::uint64_t sizeA, const char* b,
                               std::uint64_t sizeB, bool caseSensitive, unsigned depth);

    // The stored length of a text element: the explicit length, or when it is 0 the length up to
    // the first 0 byte of a non-null pointer.
    static std::uint64_t TextLength(const TupleElement& element) noexcept;
};
