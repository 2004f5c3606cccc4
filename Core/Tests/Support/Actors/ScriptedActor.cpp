#include "Support/Actors/ScriptedActor.h"

namespace {
// A script given as a std::function, as tests that build their own ScriptMessage write it.
class FunctionScript final : public ScriptTask
{
public:
    explicit FunctionScript(std::function<void(ResumableActor&)> script)
        : m_script(std::move(script))
    {}
    void Run(ResumableActor& actor) override { m_script(actor); }

private:
    std::function<void(ResumableActor&)> m_script;
};
} // namespace

ScriptMessage::ScriptMessage(std::function<void(ResumableActor&)> script, MessagePriority priority)
    : m_task(std::make_unique<FunctionScript>(std::move(script)))
    , m_priority(priority)
{}

namespace ActorsTest::Detail {

void TellScript(const ActorRef& scripted, std::unique_ptr<ScriptTask> script)
{
    scripted->Tell(std::make_unique<ScriptMessage>(std::move(script)), nullptr);
}

} // namespace ActorsTest::Detail
