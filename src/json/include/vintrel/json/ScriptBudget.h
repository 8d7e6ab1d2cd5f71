// A running-time budget shared by every script run on the calling thread while it lives: each
// run still stops at its own limit, and also when the budget is spent; once it is spent, runs
// fail at once without starting. A resolution holds one, so that all its script work (engine
// start, parse, reads) ends within that time whatever the script does. Budgets nest: an inner
// one never extends an outer one.
#pragma once

#include <chrono>
#include <optional>

namespace vintrel {

class ScriptBudget {
public:
    explicit ScriptBudget(std::chrono::milliseconds total);
    ~ScriptBudget();
    ScriptBudget(const ScriptBudget&) = delete;
    ScriptBudget& operator=(const ScriptBudget&) = delete;

    // The end of the budget in force on this thread, if any.
    [[nodiscard]] static std::optional<std::chrono::steady_clock::time_point> deadline();

private:
    std::optional<std::chrono::steady_clock::time_point> outer_;
};

}  // namespace vintrel
