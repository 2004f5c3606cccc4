#pragma once

// Runs checks on a thread whose stack is as small as an actor's fiber stack (StackContext::Size),
// in a forked child (KilledChild), so that a check that overflows it ends the child only.
//
//     EXPECT_EQ(AnswersOnAFibersStack({[&] { return IsShaped(longText); }}),
//               std::vector<bool>{true});

#include "Actors/StackContext.h"
#include "Common/KilledChild.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace ActorsTest {

// The answers of the checks in their order; fewer when the child ended before answering them all
// (the stack overflowed), none when the thread could not be made.
inline std::vector<bool> AnswersOnAFibersStack(const std::vector<std::function<bool()>>& checks)
{
    struct Work
    {
        const std::vector<std::function<bool()>>* checks;
        int reportFd;
    };
    KilledChild child([&checks](int reportFd) {
        Work work{&checks, reportFd};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, StackContext::Size);
        pthread_t thread;
        const auto body = [](void* argument) -> void* {
            const Work& run = *static_cast<Work*>(argument);
            for (const std::function<bool()>& check : *run.checks)
            {
                const char answer = check() ? 1 : 0;
                (void)!::write(run.reportFd, &answer, 1);
            }
            return nullptr;
        };
        if (pthread_create(&thread, &attributes, body, &work) == 0)
        {
            pthread_join(thread, nullptr);
        }
        ::_exit(0);
    });
    std::vector<bool> answers;
    char answer = 0;
    // The pipe ends with the child.
    while (child.Read(answer))
    {
        answers.push_back(answer == 1);
    }
    child.Kill();
    return answers;
}

} // namespace ActorsTest
