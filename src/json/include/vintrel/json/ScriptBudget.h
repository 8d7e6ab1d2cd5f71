// A running-time budget shared by every script run on the calling thread while it lives: each
// run still stops at its own limit, and also when the budget is spent; once it is spent, runs
// fail at once without starting. Only the time scripts run is charged, never the time spent
// between runs (waiting for the network, for instance). A resolution holds one, so that all its
// script work (engine start, parse, reads) ends within that time whatever the script does.
// Budgets nest: a run is charged to every budget in force, so an inner one never extends an
// outer one.
#pragma once

#include <chrono>
#include <optional>

namespace vintrel {

class ScriptBudget {
public:
    explicit ScriptBudget(std::chrono::nanoseconds total);
    ~ScriptBudget();
    ScriptBudget(const ScriptBudget&) = delete;
    ScriptBudget& operator=(const ScriptBudget&) = delete;

    // The running time left on this thread (the least any budget in force has left; zero or
    // less once one is spent), or nullopt when no budget is in force.
    [[nodiscard]] static std::optional<std::chrono::nanoseconds> left();
    // Charges a script run's time to every budget in force on this thread.
    static void charge(std::chrono::nanoseconds used);

private:
    std::chrono::nanoseconds left_;
    ScriptBudget* outer_;
};

}  // namespace vintrel
