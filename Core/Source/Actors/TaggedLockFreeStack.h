#pragma once

#include <atomic>
#include <cstdint>

// A lock-free last-in first-out list of pointers. Its head is one 64-bit word holding a 48-bit
// node pointer and a 16-bit tag; every pop swaps in the next node with the tag plus one, so a
// head that was popped and pushed back meanwhile is not taken for the old one. List nodes come
// from a second such list of free nodes and are never freed while the list lives, which is what
// makes reading a node that another thread just popped safe. Thread-safe.
template <typename T>
class TaggedLockFreeStack
{
public:
    explicit TaggedLockFreeStack(int preallocatedNodes = 0)
    {
        for (int i = 0; i < preallocatedNodes; ++i)
        {
            PushNode(m_freeNodes, new Node);
        }
    }
    ~TaggedLockFreeStack()
    {
        for (std::atomic<std::uint64_t>* list : {&m_values, &m_freeNodes})
        {
            while (Node* node = PopNode(*list))
            {
                delete node;
            }
        }
    }
    TaggedLockFreeStack(const TaggedLockFreeStack&) = delete;
    TaggedLockFreeStack& operator=(const TaggedLockFreeStack&) = delete;

    void Push(T* value)
    {
        Node* node = PopNode(m_freeNodes);
        if (node == nullptr)
        {
            node = new Node;
        }
        node->value.store(value, std::memory_order_relaxed);
        PushNode(m_values, node);
    }

    // The value pushed last, or null when the list is empty.
    T* Pop()
    {
        Node* node = PopNode(m_values);
        if (node == nullptr)
        {
            return nullptr;
        }
        T* value = node->value.load(std::memory_order_relaxed);
        PushNode(m_freeNodes, node);
        return value;
    }

private:
    struct Node
    {
        std::atomic<T*> value{nullptr};
        std::atomic<Node*> next{nullptr};
    };

    static constexpr std::uint64_t PointerMask = (std::uint64_t{1} << 48) - 1;

    static Node* PointerOf(std::uint64_t head)
    {
        return reinterpret_cast<Node*>(static_cast<std::uintptr_t>(head & PointerMask));
    }
    static std::uint64_t TagOf(std::uint64_t head) { return head >> 48; }
    static std::uint64_t Pack(Node* node, std::uint64_t tag)
    {
        return (reinterpret_cast<std::uintptr_t>(node) & PointerMask) | (tag << 48);
    }

    static void PushNode(std::atomic<std::uint64_t>& list, Node* node)
    {
        std::uint64_t head = list.load(std::memory_order_relaxed);
        do
        {
            node->next.store(PointerOf(head), std::memory_order_relaxed);
        } while (!list.compare_exchange_weak(head, Pack(node, TagOf(head)),
                                             std::memory_order_release, std::memory_order_relaxed));
    }

    static Node* PopNode(std::atomic<std::uint64_t>& list)
    {
        std::uint64_t head = list.load(std::memory_order_acquire);
        for (;;)
        {
            Node* node = PointerOf(head);
            if (node == nullptr)
            {
                return nullptr;
            }
            Node* next = node->next.load(std::memory_order_relaxed);
            if (list.compare_exchange_weak(head, Pack(next, (TagOf(head) + 1) & 0xffff),
                                           std::memory_order_acquire, std::memory_order_acquire))
            {
                return node;
            }
        }
    }

    std::atomic<std::uint64_t> m_values{0};
    std::atomic<std::uint64_t> m_freeNodes{0};
};
