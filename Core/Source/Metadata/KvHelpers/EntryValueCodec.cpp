#include "Metadata/KvHelpers/EntryValueCodec.h"

#include "Common/Tuple/TupleElementProto.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

#include <algorithm>
#include <array>

using namespace KvHelperSupport;

namespace EntryValueCodec {

namespace {

TupleElement BytesOrEmpty(bool present, const MemRange& bytes)
{
    return present ? TupleElement::FromMemRange(bytes) : TupleElement::Empty();
}

void ReplaceOptional(std::optional<MutableBuffer>& output, const TupleElement& element)
{
    // The buffer held before is released first, so the copy never grows it in place.
    output.reset();
    if (element.GetType() != TupleElementType::Empty)
    {
        output.emplace(Payload(element));
    }
}

void ReplaceOrClear(BasicMutableBuffer& output, const TupleElement& element)
{
    if (element.GetType() == TupleElementType::Empty)
    {
        output.Clear();
    }
    else
    {
        ReplaceContent(output, Payload(element));
    }
}

// Walks the value once, up to its last wanted element: the wanted elements are decoded and handed
// to visit (with their index), the others stepped over by their length alone.
template <std::size_t Count, typename Visit>
void VisitWanted(const ConstTuple& value, const std::array<bool, Count>& wanted, Visit visit)
{
    const auto last = std::find(wanted.rbegin(), wanted.rend(), true);
    const std::uint64_t end = static_cast<std::uint64_t>(wanted.rend() - last);
    ElementReader reader(value);
    for (std::uint64_t index = 0; index < end; ++index)
    {
        if (wanted[index])
        {
            visit(index, reader.Next());
        }
        else
        {
            reader.Skip();
        }
    }
}

} // namespace

std::uint64_t SharedIndex(FwdLayout layout)
{
    return layout == FwdLayout::V4 ? 5 : 7;
}

Tuple MakeFwdValue(FwdLayout layout, const FwdValueParams& params)
{
    const bool hasLinkTarget = params.linkTarget.GetSize() != 0;
    const TupleElement shared = TupleElement::FromUInt8(params.shared ? 1 : 0);
    const TupleElement type = TupleElement::FromUInt8(params.type);
    if (layout == FwdLayout::V4)
    {
        const std::array<TupleElement, 6> elements = {
            TupleElement::FromMemRange(params.encryptedName),
            TupleElement::FromFileId(params.entryId),
            type,
            TupleElement::FromMemRange(params.cryptoKey),
            BytesOrEmpty(hasLinkTarget, params.linkTarget),
            shared};
        return BuildTuple(elements, true);
    }

    // The id pair is encoded on the stack so that the value is the build's only allocation.
    std::array<char, 2 * 16> pair{};
    TupleElement ids = TupleElement::FromFileId(params.entryId);
    if (layout == FwdLayout::IdPair)
    {
        const TupleElement link = TupleElement::FromFileId(params.linkId);
        std::uint64_t size = TupleElementProto::InitAdaptive(pair.data(), link);
        size += TupleElementProto::InitAdaptive(pair.data() + size, ids);
        ids = TupleElement::FromConstTuple(ConstTuple(pair.data(), size));
    }
    // A link target wins over a backward crypto key: links are never directories.
    const bool hasBwdCryptoKey = !hasLinkTarget && params.bwdCryptoKey.has_value();
    const std::array<TupleElement, 8> elements = {
        TupleElement::FromMemRange(params.encryptedName),
        ids,
        type,
        TupleElement::FromMemRange(params.cryptoKey),
        BytesOrEmpty(hasBwdCryptoKey, hasBwdCryptoKey ? *params.bwdCryptoKey : MemRange()),
        TupleElement::FromMemRange(params.bwdChainKey),
        BytesOrEmpty(hasLinkTarget, params.linkTarget),
        shared};
    return BuildTuple(elements, true);
}

void ParseFwdValue(FwdLayout layout, const ConstTuple& value, const FwdEntryFields& fields,
                   BasicMutableBuffer* cryptoKey, std::optional<MutableBuffer>* bwdCryptoKey,
                   BasicMutableBuffer* bwdChainKey)
{
    const bool v4 = layout == FwdLayout::V4;
    if (v4)
    {
        bwdCryptoKey = nullptr;
        bwdChainKey = nullptr;
    }
    const std::uint64_t linkTargetIndex = v4 ? 4 : 6;
    const std::array<bool, 8> wanted = {fields.encryptedName != nullptr,
                                        fields.linkId != nullptr || fields.entryId != nullptr,
                                        fields.type != nullptr,
                                        cryptoKey != nullptr,
                                        v4 ? fields.linkTarget != nullptr : bwdCryptoKey != nullptr,
                                        v4 ? fields.shared != nullptr : bwdChainKey != nullptr,
                                        !v4 && fields.linkTarget != nullptr,
                                        !v4 && fields.shared != nullptr};
    VisitWanted(value, wanted, [&](std::uint64_t index, const TupleElement& element) {
        if (index == 0)
        {
            ReplaceContent(*fields.encryptedName, Payload(element));
        }
        else if (index == 1)
        {
            if (layout == FwdLayout::IdPair)
            {
                const ConstTuple pair = AsTuple(element);
                if (fields.linkId != nullptr)
                {
                    *fields.linkId = pair.Get(0).AsFileId();
                }
                if (fields.entryId != nullptr)
                {
                    *fields.entryId = pair.Get(1).AsFileId();
                }
            }
            else
            {
                const FileId id = element.AsFileId();
                if (fields.linkId != nullptr)
                {
                    *fields.linkId = id;
                }
                if (fields.entryId != nullptr)
                {
                    *fields.entryId = id;
                }
            }
        }
        else if (index == 2)
        {
            *fields.type = LowByte(element);
        }
        else if (index == 3)
        {
            ReplaceContent(*cryptoKey, Payload(element));
        }
        else if (index == linkTargetIndex)
        {
            ReplaceOrClear(*fields.linkTarget, element);
        }
        else if (index == SharedIndex(layout))
        {
            *fields.shared = element.GetWord() != 0;
        }
        else if (index == 4)
        {
            ReplaceOptional(*bwdCryptoKey, element);
        }
        else
        {
            ReplaceContent(*bwdChainKey, Payload(element));
        }
    });
}

Tuple MakeBwdValue(BwdLayout layout, const BwdValueParams& params)
{
    const TupleElement type = TupleElement::FromUInt8(params.type);
    if (layout == BwdLayout::V4)
    {
        const std::array<TupleElement, 3> elements = {
            TupleElement::FromMemRange(params.encryptedName),
            TupleElement::FromMemRange(params.cryptoKey), type};
        return BuildTuple(elements, true);
    }
    const bool hasBwdCryptoKey = params.bwdCryptoKey.has_value();
    const std::array<TupleElement, 5> elements = {
        TupleElement::FromMemRange(params.encryptedName), type,
        TupleElement::FromMemRange(params.cryptoKey),
        BytesOrEmpty(hasBwdCryptoKey, hasBwdCryptoKey ? *params.bwdCryptoKey : MemRange()),
        TupleElement::FromMemRange(params.bwdChainKey)};
    return BuildTuple(elements, true);
}

void ParseBwdValue(BwdLayout layout, const ConstTuple& value, const BwdValueFields& fields)
{
    const bool v4 = layout == BwdLayout::V4;
    const std::uint64_t typeIndex = v4 ? 2 : 1;
    const std::uint64_t cryptoKeyIndex = v4 ? 1 : 2;
    std::array<bool, 5> wanted{};
    wanted[0] = fields.encryptedName != nullptr;
    wanted[typeIndex] = fields.type != nullptr;
    wanted[cryptoKeyIndex] = fields.cryptoKey != nullptr;
    wanted[3] = !v4 && fields.bwdCryptoKey != nullptr;
    wanted[4] = !v4 && fields.bwdChainKey != nullptr;
    VisitWanted(value, wanted, [&](std::uint64_t index, const TupleElement& element) {
        if (index == 0)
        {
            ReplaceContent(*fields.encryptedName, Payload(element));
        }
        else if (index == typeIndex)
        {
            *fields.type = LowByte(element);
        }
        else if (index == cryptoKeyIndex)
        {
            ReplaceContent(*fields.cryptoKey, Payload(element));
        }
        else if (index == 3)
        {
            ReplaceOptional(*fields.bwdCryptoKey, element);
        }
        else
        {
            ReplaceContent(*fields.bwdChainKey, Payload(element));
        }
    });
}

std::uint8_t GetBwdType(BwdLayout layout, const ConstTuple& value)
{
    return LowByte(value.Get(layout == BwdLayout::V4 ? 2 : 1));
}

} // namespace EntryValueCodec
