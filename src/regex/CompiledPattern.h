// One ECMAScript-dialect pattern compiled by PCRE2 (16-bit, JIT) and run over UTF-16 subjects.
// Positions count UTF-16 units. A run that exceeds the engine's limits reports failure rather
// than running on, so a pattern that backtracks catastrophically cannot freeze the caller.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vintrel {

// Where a match or one of its groups lies in the subject; `start` is `unset` for a group that
// took no part in the match.
struct UnitRange {
    static constexpr size_t unset = static_cast<size_t>(-1);
    size_t start = unset;
    size_t end = unset;

    [[nodiscard]] bool is_set() const { return start != unset; }
    [[nodiscard]] size_t length() const { return is_set() ? end - start : 0; }
};

// Every match of one run: for each match, group_count + 1 ranges, the whole match first.
struct FoundMatches {
    size_t group_count = 0;
    std::vector<UnitRange> ranges;

    [[nodiscard]] size_t count() const { return ranges.size() / (group_count + 1); }
    [[nodiscard]] std::span<const UnitRange> match(size_t index) const {
        return std::span(ranges).subspan(index * (group_count + 1), group_count + 1);
    }
};

struct PatternFlags {
    bool ignore_case = false;
    bool multiline = false;

    friend bool operator==(const PatternFlags&, const PatternFlags&) = default;
};

enum class MatchScope { first_only, every_match };

class CompiledPattern {
public:
    // Nothing when the engine rejects the pattern.
    [[nodiscard]] static std::unique_ptr<CompiledPattern> compile(std::u16string_view pattern,
                                                                  PatternFlags flags);
    ~CompiledPattern();
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;

    // The matches from the start of the subject on, without overlaps; after an empty match the
    // search goes on one unit further. Nothing when the engine failed (a limit was reached).
    [[nodiscard]] std::optional<FoundMatches> find(std::u16string_view subject, MatchScope scope);

private:
    struct State;
    explicit CompiledPattern(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vintrel
