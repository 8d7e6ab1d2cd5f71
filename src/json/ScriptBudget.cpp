#include "vintrel/json/ScriptBudget.h"

#include <algorithm>

namespace vintrel {

namespace {

// The budget of this thread's innermost ScriptBudget.
thread_local std::optional<std::chrono::steady_clock::time_point> thread_deadline;

}  // namespace

ScriptBudget::ScriptBudget(std::chrono::milliseconds total) : outer_(thread_deadline) {
    const auto end = std::chrono::steady_clock::now() + total;
    thread_deadline = outer_ ? std::min(*outer_, end) : end;
}

ScriptBudget::~ScriptBudget() {
    thread_deadline = outer_;
}

std::optional<std::chrono::steady_clock::time_point> ScriptBudget::deadline() {
    return thread_deadline;
}

}  // namespace vintrel
