// PCRE2's 16-bit library without UTF mode: every UTF-16 unit is one character, as in the
// ECMAScript dialect, and no subject can be rejected as invalid UTF. UCP stays off so "\s",
// "\d", "\w" and "\b" keep their ASCII meaning.
#include "CompiledPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "EcmaScriptDialect.h"
#include "ThreadJitStack.h"
#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

template <auto release>
struct Release {
    template <typename T>
    void operator()(T* handle) const {
        release(handle);
    }
};

using CodeHandle = std::unique_ptr<pcre2_code, Release<pcre2_code_free>>;
using MatchContextHandle = std::unique_ptr<pcre2_match_context, Release<pcre2_match_context_free>>;
using MatchDataHandle = std::unique_ptr<pcre2_match_data, Release<pcre2_match_data_free>>;

// The match limit counts backtracking steps from one starting position; a lazy run costs one
// step per unit, so the limit grows with the subject. Ten million steps take the JIT a few
// tens of milliseconds; the ceiling keeps a runaway pattern well within a second.
constexpr uint64_t match_limit_floor = 10'000'000;
constexpr uint64_t match_limit_ceiling = 250'000'000;
// PCRE2 starts the count afresh at every starting position, so a pattern that fails slowly
// everywhere in a long subject would cost the limit once per unit. The whole search (every
// starting position, every match of a global search) is therefore held to one budget of
// pattern steps as well, counted by a callout before each item of the pattern: the same
// range, scaled to the subject so that a global search with a match at every unit fits.
constexpr uint64_t steps_per_unit = 8;
// The interpreter runs only when the JIT could not compile a pattern; its depth and heap stay
// bounded too.
constexpr uint32_t heap_limit_kib = 256 * 1024;

// NEVER_UTF and NEVER_UCP also keep a pattern's own "(*UTF)" or "(*UCP)" from turning them on.
constexpr uint32_t compile_options = PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                     PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY |
                                     PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_AUTO_CALLOUT;

// The steps left to one search, counted down by the callout before every pattern item. A
// single item can consume many units at once (a repeated character class), so moving forward
// costs one step per unit passed since the previous callout; any other move costs one step.
struct SearchBudget {
    uint64_t steps_left = 0;
    size_t last_position = 0;
};

int count_step(pcre2_callout_block* block, void* data) {
    auto& budget = *static_cast<SearchBudget*>(data);
    const size_t position = block->current_position;
    const uint64_t cost = position > budget.last_position ? position - budget.last_position : 1;
    budget.last_position = position;
    if (cost > budget.steps_left) {
        budget.steps_left = 0;
        return PCRE2_ERROR_CALLOUT;  // ends the match with an error: the search failed
    }
    budget.steps_left -= cost;
    return 0;
}

// Without UTF and UCP, PCRE2 ignores the case of ASCII letters only. The other letters that code
// page 936 holds in both cases (full-width Latin, Greek, Cyrillic) are matched without regard
// to case by folding pattern and subject to lower case, unit for unit, before PCRE2 sees them;
// every other unit stays as it is, so characters that are not such a pair stay distinct. The
// fold keeps every position, so the matches' ranges hold in the subject as given.
char16_t folded_letter(char16_t unit) {
    if ((unit >= u'\uFF21' && unit <= u'\uFF3A') || (unit >= u'\u0391' && unit <= u'\u03A9') ||
        (unit >= u'\u0410' && unit <= u'\u042F')) {
        return static_cast<char16_t>(unit + 0x20);
    }
    if (unit >= u'\u0400' && unit <= u'\u040F') {
        return static_cast<char16_t>(unit + 0x50);
    }
    if (unit == u'\u03C2') {
        return u'\u03C3';  // final sigma
    }
    return unit;
}

bool folds(char16_t unit) {
    return unit >= 0x80 && folded_letter(unit) != unit;
}

// Nothing when no unit folds, so the subject is not copied.
std::optional<std::u16string> folded_letters(std::u16string_view text) {
    const auto first = std::find_if(text.begin(), text.end(), folds);
    if (first == text.end()) {
        return std::nullopt;
    }
    std::u16string folded(text);
    std::transform(folded.begin() + (first - text.begin()), folded.end(),
                   folded.begin() + (first - text.begin()), folded_letter);
    return folded;
}

// The value of the hex digit, or -1.
int hex_digit(char16_t unit) {
    const char16_t upper = unit >= u'a' && unit <= u'f' ? static_cast<char16_t>(unit - 0x20) : unit;
    if (upper >= 0x80) {
        return -1;
    }
    const size_t found = upper_hex_digits.find(static_cast<char>(upper));
    return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

// The pattern with its letters folded as the subject's are, those written as "\uHHHH" included;
// any other escape stays as written.
std::u16string folded_pattern(std::u16string_view pattern) {
    std::u16string folded;
    folded.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != u'\\' || i + 1 == pattern.size()) {
            folded += folded_letter(pattern[i]);
            continue;
        }
        int value = pattern[i + 1] == u'u' && i + 5 < pattern.size() ? 0 : -1;
        for (size_t k = i + 2; value >= 0 && k < i + 6; ++k) {
            const int digit = hex_digit(pattern[k]);
            value = digit < 0 ? -1 : value * 16 + digit;
        }
        if (value < 0) {
            folded += pattern.substr(i, 2);  // the escape and what it escapes, as written
            ++i;
            continue;
        }
        const char16_t letter = folded_letter(static_cast<char16_t>(value));
        folded += u"\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            folded += static_cast<char16_t>(upper_hex_digits[(letter >> shift) & 0x0F]);
        }
        i += 5;
    }
    return folded;
}

// A pattern compiled (and JIT-compiled) once: PCRE2 lets any number of match contexts, on any
// thread, match with one code at the same time, and compiling costs far more than matching a
// page. So every CompiledPattern of the same pattern text and flags shares it.
struct SharedCode {
    CodeHandle code;
    bool jit = false;
    size_t group_count = 0;
};

// The codes compiled last, the most recent first. Searches use a handful of patterns; a long
// pattern is compiled afresh each time rather than kept.
class CodeCache {
public:
    static constexpr size_t capacity = 16;
    static constexpr size_t longest_kept_pattern = 4096;

    std::shared_ptr<const SharedCode> find(std::u16string_view pattern, PatternFlags flags) {
        std::lock_guard lock(mutex_);
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (entry->flags == flags && entry->pattern == pattern) {
                entries_.splice(entries_.begin(), entries_, entry);
                return entries_.front().code;
            }
        }
        return nullptr;
    }

    void keep(std::u16string_view pattern, PatternFlags flags,
              std::shared_ptr<const SharedCode> code) {
        if (pattern.size() > longest_kept_pattern) {
            return;
        }
        std::lock_guard lock(mutex_);
        entries_.push_front({std::u16string(pattern), flags, std::move(code)});
        if (entries_.size() > capacity) {
            entries_.pop_back();
        }
    }

private:
    struct Entry {
        std::u16string pattern;
        PatternFlags flags;
        std::shared_ptr<const SharedCode> code;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
};

CodeCache& code_cache() {
    static CodeCache cache;
    return cache;
}

std::shared_ptr<const SharedCode> compile_code(std::u16string_view pattern, PatternFlags flags) {
    const std::u16string folded = flags.ignore_case ? folded_pattern(pattern) : std::u16string();
    const std::u16string translated = translate_pattern(
        flags.ignore_case ? std::u16string_view(folded) : pattern, flags.multiline);
    const uint32_t options = compile_options | (flags.ignore_case ? PCRE2_CASELESS : 0);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    auto shared = std::make_shared<SharedCode>();
    shared->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                     translated.size(), options, &error_code, &error_offset,
                                     nullptr));
    if (!shared->code)
        return nullptr;
    // When the JIT cannot compile the pattern, the interpreter runs it within the limits.
    shared->jit = pcre2_jit_compile(shared->code.get(), PCRE2_JIT_COMPLETE) == 0;
    uint32_t capture_count = 0;
    pcre2_pattern_info(shared->code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);
    shared->group_count = capture_count;
    return shared;
}

}  // namespace

struct CompiledPattern::State {
    std::shared_ptr<const SharedCode> shared;
    pcre2_code* code = nullptr;  // shared's, for matching
    MatchContextHandle context;
    MatchDataHandle match_data;
    size_t group_count = 0;
    bool ignore_case = false;
};

CompiledPattern::CompiledPattern(std::unique_ptr<State> state) : state_(std::move(state)) {}

CompiledPattern::~CompiledPattern() = default;

std::unique_ptr<CompiledPattern> CompiledPattern::compile(std::u16string_view pattern,
                                                          PatternFlags flags) {
    std::shared_ptr<const SharedCode> shared = code_cache().find(pattern, flags);
    if (!shared) {
        shared = compile_code(pattern, flags);
        if (!shared)
            return nullptr;
        code_cache().keep(pattern, flags, shared);
    }

    auto state = std::make_unique<State>();
    state->code = shared->code.get();
    state->group_count = shared->group_count;
    state->ignore_case = flags.ignore_case;
    state->context.reset(pcre2_match_context_create(nullptr));
    state->match_data.reset(pcre2_match_data_create_from_pattern(state->code, nullptr));
    if (!state->context || !state->match_data)
        return nullptr;
    pcre2_set_heap_limit(state->context.get(), heap_limit_kib);
    if (shared->jit) {
        pcre2_jit_stack_assign(state->context.get(), thread_jit_stack, nullptr);
    }
    state->shared = std::move(shared);
    return std::unique_ptr<CompiledPattern>(new CompiledPattern(std::move(state)));
}

std::optional<FoundMatches> CompiledPattern::find(std::u16string_view subject, MatchScope scope) {
    State& state = *state_;
    const auto limit = static_cast<uint32_t>(std::clamp<uint64_t>(
        2 * static_cast<uint64_t>(subject.size()), match_limit_floor, match_limit_ceiling));
    pcre2_set_match_limit(state.context.get(), limit);
    pcre2_set_depth_limit(state.context.get(), limit);
    SearchBudget budget{std::clamp<uint64_t>(steps_per_unit * subject.size(), match_limit_floor,
                                             match_limit_ceiling),
                        0};
    pcre2_set_callout(state.context.get(), &count_step, &budget);

    FoundMatches found;
    found.group_count = state.group_count;
    const std::optional<std::u16string> folded =
        state.ignore_case ? folded_letters(subject) : std::nullopt;
    const auto* units = reinterpret_cast<PCRE2_SPTR>(folded ? folded->data() : subject.data());
    size_t start = 0;
    while (start <= subject.size()) {
        const int rc = pcre2_match(state.code, units, subject.size(), start, 0,
                                   state.match_data.get(), state.context.get());
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc <= 0)
            return std::nullopt;  // a limit, the JIT stack, or no room for groups

        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.match_data.get());
        for (size_t group = 0; group <= state.group_count; ++group) {
            const PCRE2_SIZE group_start = ovector[2 * group];
            if (group < static_cast<size_t>(rc) && group_start != PCRE2_UNSET) {
                found.ranges.push_back({group_start, ovector[2 * group + 1]});
            } else {
                found.ranges.push_back({});
            }
        }
        if (scope == MatchScope::first_only)
            break;
        const size_t match_start = ovector[0];
        const size_t match_end = std::max(ovector[1], match_start);
        start = match_end == match_start ? match_end + 1 : match_end;
    }
    return found;
}

}  // namespace vintrel
