/*
 * Keeps a per-thread stack of time budgets, linked from innermost through outer_: constructing one
 * pushes it and destroying it pops it, so budgets must end in the reverse order of their start on
 * the same thread. left reports the smallest amount still left in the stack, and charge takes time
 * off every budget in the stack.
 */
#include "vintrel/json/ScriptBudget.h"

#include <algorithm>

namespace vintrel {

namespace {

// This thread's innermost ScriptBudget; each points to the one it was made inside.
thread_local ScriptBudget* innermost = nullptr;

}  // namespace

ScriptBudget::ScriptBudget(std::chrono::nanoseconds total) : left_(total), outer_(innermost) {
    innermost = this;
}

ScriptBudget::~ScriptBudget() {
    innermost = outer_;
}

std::optional<std::chrono::nanoseconds> ScriptBudget::left() {
    if (!innermost) {
        return std::nullopt;
    }
    std::chrono::nanoseconds least = innermost->left_;
    for (const ScriptBudget* budget = innermost->outer_; budget; budget = budget->outer_) {
        least = std::min(least, budget->left_);
    }
    return least;
}

void ScriptBudget::charge(std::chrono::nanoseconds used) {
    for (ScriptBudget* budget = innermost; budget; budget = budget->outer_) {
        // Nothing stops the value here from going below zero.
        budget->left_ -= used;
    }
}

}  // namespace vintrel
