#pragma once

// Marks a send after which the sending actor's turn on this thread ends with no actor code in
// between: a task that parks on the answer right after sending its query, a callable actor
// answering the query it has just run. A dispatcher may leave the receiver to this thread, which
// takes it as soon as the turn ends, instead of waking another thread for it; the wake-up is
// then owed, and Settle pays it wherever the thread would run actor code again before taking the
// receiver. Thread-local; an inner scope holds until it ends.
class TurnEndingSend
{
public:
    // `endsTurn` false: a scope in which sends are not marked.
    explicit TurnEndingSend(bool endsTurn = true)
        : m_previous(t_active)
    {
        t_active = endsTurn;
    }
    ~TurnEndingSend() { t_active = m_previous; }
    TurnEndingSend(const TurnEndingSend&) = delete;
    TurnEndingSend& operator=(const TurnEndingSend&) = delete;

    static bool IsActive() { return t_active; }

    // For dispatchers: `wake(context)` wakes a thread for `receiver`, which this thread was
    // left. An earlier owed wake-up is paid first.
    using Waker = void (*)(void* context);
    static void Owe(Waker wake, void* context, const void* receiver);

    // For dispatchers: this thread has taken `receiver` itself (null: the queue of `context` was
    // found empty, so another thread took it); its wake-up is no longer owed.
    static void Forgive(const void* context, const void* receiver);

    // Pays the owed wake-up, if any. Called before this thread runs actor code again (the next
    // message, a switch into a task, an await that throws instead of parking).
    static void Settle()
    {
        if (t_owed.wake != nullptr)
        {
            Pay();
        }
    }

private:
    struct Owed
    {
        Waker wake; // null: nothing is owed
        void* context;
        const void* receiver;
    };

    static void Pay();

    bool m_previous;

    // constinit: other files read these directly, without a thread-local initialisation call.
    static constinit inline thread_local bool t_active = false;
    static constinit inline thread_local Owed t_owed{};
};
