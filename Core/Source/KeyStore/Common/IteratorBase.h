#pragma once

// The iterator interfaces shared by the tuple stores and the metadata store's stages, over any
// key and value view types. The common part is a virtual base, so an iterator that walks both
// ways has one IsValid, GetKey and GetValue. Key and value views stay valid until the iterator
// moves or is destroyed. Iterators are used by one thread at a time.
template <typename Key, typename Value = Key>
class IteratorCommonInterface
{
public:
    virtual ~IteratorCommonInterface() = default;

    // Positioned on an entry.
    virtual bool IsValid() const = 0;

    // The source held more entries than this iterator yields, because a limit cut it short.
    virtual bool HasMore() const = 0;

    // A further status mark that producers set and wrappers pass on.
    virtual bool IsBypassed() const = 0;

    // The current entry. REQUIRES: IsValid().
    virtual Key GetKey() const = 0;
    virtual Value GetValue() const = 0;
};

// A forward walk: MoveFirst places the iterator on the first entry (when there is one).
template <typename Key, typename Value = Key>
class IteratorBase : public virtual IteratorCommonInterface<Key, Value>
{
public:
    virtual void MoveFirst() = 0;
    virtual void MoveNext() = 0;
};

// A backward walk: MoveLast places the iterator on the last entry (when there is one).
template <typename Key, typename Value = Key>
class ReverseIteratorBase : public virtual IteratorCommonInterface<Key, Value>
{
public:
    virtual void MoveLast() = 0;
    virtual void MovePrev() = 0;
};

template <typename Key, typename Value = Key>
class BidirectionalIteratorBase : public virtual IteratorBase<Key, Value>,
                                  public virtual ReverseIteratorBase<Key, Value>
{};
