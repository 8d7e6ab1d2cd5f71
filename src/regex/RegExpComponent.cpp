// The engine and its collections. Each is a small table of member name to invoker; the
// match collection owns the texts of every match, so it outlives the engine and needs no
// copy of the subject.
#include "RegExpComponent.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "CompiledPattern.h"
#include "EcmaScriptDialect.h"
#include "vintrel/automation/Automation.h"

namespace vintrel {

namespace {

// How a table row may be reached; `reaches` maps each kind to the access modes that can call it.
enum class MemberKind { getter, setter, method };

// One row of a member table: the name callers use, how it may be reached, and the handler that
// runs on the owning object with the call's arguments.
template <typename Owner>
struct Member {
    std::string_view name;
    MemberKind kind;
    DispatchResult (Owner::*run)(std::span<const Variant> arguments);
};

// A getter answers both a property read and a method-style call, a setter answers either kind of
// property write, and a method answers only a method call; reading "Execute" as a property
// therefore finds no member.
bool reaches(MemberKind kind, MemberAccess access) {
    switch (kind) {
        case MemberKind::getter:
            return access == MemberAccess::property_get || access == MemberAccess::method;
        case MemberKind::setter:
            return access == MemberAccess::property_put || access == MemberAccess::property_put_ref;
        case MemberKind::method:
            return access == MemberAccess::method;
    }
    // Reached only for a kind value outside the enumerators.
    return false;
}

// Scans the table in order and runs the first row whose name matches and whose kind accepts the
// access, so a property listed twice, as getter and setter, is resolved by the access alone. A
// name that has no reachable row gives no_member rather than a failure, even when the name exists
// under another kind.
template <typename Owner, size_t count>
DispatchResult dispatch(Owner& owner, const std::array<Member<Owner>, count>& members,
                        std::string_view name, MemberAccess access,
                        std::span<const Variant> arguments) {
    for (const Member<Owner>& member : members) {
        if (member_is(name, member.name) && reaches(member.kind, access)) {
            return (owner.*member.run)(arguments);
        }
    }
    return DispatchResult::no_member();
}

// A collection index: one argument, a number truncated toward zero, below `size`.
std::optional<size_t> index_argument(std::span<const Variant> arguments, size_t size) {
    // Zero arguments, more than one, or an empty one give no index.
    if (arguments.size() != 1 || arguments[0].is_empty())
        return std::nullopt;
    // Truncation toward zero: 2.9 gives 2, and -0.7 gives -0.0, which is not below zero and so
    // passes as index 0.
    const double value = std::trunc(variant_to_real(arguments[0]));
    // NaN and infinities are refused before the cast, which would be undefined for them; with size
    // 0 every value is out of range.
    if (!std::isfinite(value) || value < 0 || value >= static_cast<double>(size)) {
        return std::nullopt;
    }
    return static_cast<size_t>(value);
}

// Offsets reach automation callers as 32-bit integers; an offset above INT32_MAX becomes the empty
// Variant instead of a wrapped negative number.
Variant unit_offset(size_t offset) {
    if (offset > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return {};
    return Variant::from_integer(static_cast<int32_t>(offset));
}

// The text of a subject argument, without a copy when it already is text.
std::u16string_view subject_argument(const Variant& argument, std::u16string& converted) {
    // The view points into the argument's own string or into `converted`, so it is valid only
    // while both live; callers must keep `converted` for the whole call.
    if (const std::u16string* text = argument.utf16())
        return *text;
    converted = variant_to_utf16(argument);
    return converted;
}

// What one "Execute" found: the ranges and, back to back, the text of every range.
struct MatchTable {
    // Ranges of every match, group_count + 1 per match, with group 0 the whole match.
    FoundMatches found;
    // The text of each set range, back to back, copied so that the table no longer needs the
    // subject.
    std::u16string texts;
    std::vector<size_t> text_starts;  // one per range

    // Copies each set range out of `subject`, which in Execute may be a buffer local to that call;
    // afterwards the table is self-contained, so collections handed to callers stay valid after
    // the engine and the subject are gone.
    MatchTable(FoundMatches matches, std::u16string_view subject) : found(std::move(matches)) {
        text_starts.reserve(found.ranges.size());
        for (const UnitRange& range : found.ranges) {
            text_starts.push_back(texts.size());
            // An unset group appends nothing, so its recorded start equals the next range's start.
            if (range.is_set())
                texts.append(subject.substr(range.start, range.length()));
        }
    }

    // Flattened layout: with group_count 2, match 1 group 2 is at 1 * 3 + 2 = 5.
    [[nodiscard]] size_t range_index(size_t match, size_t group) const {
        return match * (found.group_count + 1) + group;
    }
    [[nodiscard]] const UnitRange& range(size_t match, size_t group) const {
        return found.ranges[range_index(match, group)];
    }
    [[nodiscard]] std::u16string text(size_t match, size_t group) const {
        const size_t index = range_index(match, group);
        return texts.substr(text_starts[index], found.ranges[index].length());
    }
};

// The groups of one match, numbered from 0 for callers while the table's group 0 is skipped:
// caller index 0 reads table group 1. It shares the match table, which lives as long as any
// holder.
class SubMatchCollection final : public Component {
public:
    SubMatchCollection(std::shared_ptr<const MatchTable> table, size_t match)
        : table_(std::move(table)), match_(match) {}

    DispatchResult invoke(std::string_view name, MemberAccess access,
                          std::span<const Variant> arguments) override {
        return dispatch(*this, members, name, access, arguments);
    }

private:
    // The pattern's group count, the same for every match.
    DispatchResult count(std::span<const Variant>) {
        return DispatchResult::done(unit_offset(table_->found.group_count));
    }
    // A group that took no part returns success with no value, which differs from the failure
    // given for a bad index.
    DispatchResult item(std::span<const Variant> arguments) {
        const auto index = index_argument(arguments, table_->found.group_count);
        if (!index)
            return DispatchResult::failed();
        if (!table_->range(match_, *index + 1).is_set())
            return DispatchResult::done();
        return DispatchResult::done(Variant::from_utf16(table_->text(match_, *index + 1)));
    }
    // Reports -1 for an unset group where Item returns the empty value.
    DispatchResult first_index(std::span<const Variant> arguments) {
        const auto index = index_argument(arguments, table_->found.group_count);
        if (!index)
            return DispatchResult::failed();
        const UnitRange& group = table_->range(match_, *index + 1);
        if (!group.is_set())
            return DispatchResult::done(Variant::from_integer(-1));
        return DispatchResult::done(unit_offset(group.start));
    }

    static constexpr std::array<Member<SubMatchCollection>, 3> members{{
        {"Count", MemberKind::getter, &SubMatchCollection::count},
        {"Item", MemberKind::getter, &SubMatchCollection::item},
        {"FirstIndex", MemberKind::getter, &SubMatchCollection::first_index},
    }};

    std::shared_ptr<const MatchTable> table_;
    // A match index already checked against the match count by MatchCollection::item.
    size_t match_;
};

// One match read from the shared table; each read of SubMatches makes a new collection object over
// the same table.
class MatchItem final : public Component {
public:
    MatchItem(std::shared_ptr<const MatchTable> table, size_t match)
        : table_(std::move(table)), match_(match) {}

    DispatchResult invoke(std::string_view name, MemberAccess access,
                          std::span<const Variant> arguments) override {
        return dispatch(*this, members, name, access, arguments);
    }

private:
    DispatchResult value(std::span<const Variant>) {
        return DispatchResult::done(Variant::from_utf16(table_->text(match_, 0)));
    }
    DispatchResult first_index(std::span<const Variant>) {
        return DispatchResult::done(unit_offset(table_->range(match_, 0).start));
    }
    DispatchResult sub_matches(std::span<const Variant>) {
        return DispatchResult::done(Variant::from_object(
            AutomationObject(std::make_shared<SubMatchCollection>(table_, match_))));
    }

    static constexpr std::array<Member<MatchItem>, 3> members{{
        {"Value", MemberKind::getter, &MatchItem::value},
        {"FirstIndex", MemberKind::getter, &MatchItem::first_index},
        {"SubMatches", MemberKind::getter, &MatchItem::sub_matches},
    }};

    std::shared_ptr<const MatchTable> table_;
    size_t match_;
};

// What Execute returns; Item builds a new MatchItem on each call, so two reads of one index give
// distinct objects over one table.
class MatchCollection final : public Component {
public:
    explicit MatchCollection(std::shared_ptr<const MatchTable> table) : table_(std::move(table)) {}

    DispatchResult invoke(std::string_view name, MemberAccess access,
                          std::span<const Variant> arguments) override {
        return dispatch(*this, members, name, access, arguments);
    }

private:
    // Passes through unit_offset, so a count above INT32_MAX reads as empty.
    DispatchResult count(std::span<const Variant>) {
        return DispatchResult::done(unit_offset(table_->found.count()));
    }
    DispatchResult item(std::span<const Variant> arguments) {
        const auto index = index_argument(arguments, table_->found.count());
        if (!index)
            return DispatchResult::failed();
        return DispatchResult::done(
            Variant::from_object(AutomationObject(std::make_shared<MatchItem>(table_, *index))));
    }

    static constexpr std::array<Member<MatchCollection>, 2> members{{
        {"Count", MemberKind::getter, &MatchCollection::count},
        {"Item", MemberKind::getter, &MatchCollection::item},
    }};

    std::shared_ptr<const MatchTable> table_;
};

// Holds the settings and the pattern set through properties and compiles lazily when Execute or
// Replace runs, keeping the compiled pattern between runs; a changed setting takes effect at the
// next run.
class RegExpEngine final : public Component {
public:
    DispatchResult invoke(std::string_view name, MemberAccess access,
                          std::span<const Variant> arguments) override {
        return dispatch(*this, members, name, access, arguments);
    }

private:
    // One getter and one setter instantiation per flag member, selected in the table by member
    // pointer.
    template <bool RegExpEngine::*setting>
    DispatchResult get_flag(std::span<const Variant>) {
        return DispatchResult::done(Variant::from_bool(this->*setting));
    }
    template <bool RegExpEngine::*setting>
    DispatchResult put_flag(std::span<const Variant> arguments) {
        // Exactly one value, converted with variant_to_bool.
        if (arguments.size() != 1)
            return DispatchResult::failed();
        this->*setting = variant_to_bool(arguments[0]);
        return DispatchResult::done();
    }
    DispatchResult get_pattern(std::span<const Variant>) {
        return DispatchResult::done(Variant::from_utf16(pattern_));
    }
    // Storing the pattern does not compile it; a bad pattern shows only when Execute or Replace
    // fails.
    DispatchResult put_pattern(std::span<const Variant> arguments) {
        if (arguments.size() != 1)
            return DispatchResult::failed();
        pattern_ = variant_to_utf16(arguments[0]);
        return DispatchResult::done();
    }

    // Fails for a wrong argument count, a pattern the compiler rejects or a failed search.
    DispatchResult execute(std::span<const Variant> arguments) {
        if (arguments.size() != 1)
            return DispatchResult::failed();
        std::u16string converted;
        const std::u16string_view subject = subject_argument(arguments[0], converted);
        std::optional<FoundMatches> found = run(subject);
        if (!found)
            return DispatchResult::failed();
        // The table copies the matched texts now, because `subject` may point into `converted`,
        // which dies on return.
        auto table = std::make_shared<const MatchTable>(std::move(*found), subject);
        return DispatchResult::done(
            Variant::from_object(AutomationObject(std::make_shared<MatchCollection>(table))));
    }

    // Rebuilds the subject: unmatched stretches are copied and each match is replaced by the
    // expanded replacement, so without Global only the first match is replaced.
    DispatchResult replace(std::span<const Variant> arguments) {
        if (arguments.size() != 2)
            return DispatchResult::failed();
        std::u16string converted_subject;
        std::u16string converted_replacement;
        const std::u16string_view subject = subject_argument(arguments[0], converted_subject);
        const std::u16string_view replacement =
            subject_argument(arguments[1], converted_replacement);
        std::optional<FoundMatches> found = run(subject);
        if (!found)
            return DispatchResult::failed();
        std::u16string out;
        out.reserve(subject.size());
        // Where the next unmatched stretch begins; matches must arrive in ascending,
        // non-overlapping order, since start - copied is unsigned.
        size_t copied = 0;
        // Example: subject "a1b2", pattern "\d", Global, replacement "[$&]": the first match 1..2
        // adds "a[1]" and sets copied to 2, the second adds "b[2]", and the empty tail leaves
        // "a[1]b[2]".
        for (size_t match = 0; match < found->count(); ++match) {
            const std::span<const UnitRange> groups = found->match(match);
            out.append(subject.substr(copied, groups[0].start - copied));
            expand_replacement(out, replacement, subject, groups);
            copied = groups[0].end;
        }
        // The rest after the last match, or the whole subject when nothing matched.
        out.append(subject.substr(copied));
        return DispatchResult::done(Variant::from_utf16(std::move(out)));
    }

    // Runs the current pattern, compiling it again only when it or its flags changed.
    std::optional<FoundMatches> run(std::u16string_view subject) {
        // Singleline and Global are not part of the compiled flags: Singleline changes nothing,
        // and Global only picks the scope passed to find.
        const PatternFlags flags{.ignore_case = ignore_case_, .multiline = multiline_};
        // A null compiled_, on the first run or after a rejected pattern, forces a compile on
        // every call; otherwise the cache is reused only while both the source and the flags are
        // unchanged.
        if (!compiled_ || compiled_source_ != pattern_ || compiled_flags_ != flags) {
            compiled_ = CompiledPattern::compile(pattern_, flags);
            compiled_source_ = pattern_;
            compiled_flags_ = flags;
        }
        // A rejected pattern gives nullopt, which Execute and Replace report as failure.
        if (!compiled_)
            return std::nullopt;
        return compiled_->find(subject, global_ ? MatchScope::every_match : MatchScope::first_only);
    }

    bool ignore_case_ = false;
    bool multiline_ = false;
    // Kept only to be read back; run never reads it.
    bool singleline_ = false;
    bool global_ = false;
    std::u16string pattern_;

    std::unique_ptr<CompiledPattern> compiled_;
    // compiled_source_ and compiled_flags_ record what compiled_ was built from; they matter only
    // while compiled_ is set.
    std::u16string compiled_source_;
    PatternFlags compiled_flags_;

    // Each property has a getter row and a setter row under the same name, told apart by the
    // access in dispatch.
    static constexpr std::array<Member<RegExpEngine>, 12> members{{
        {"IgnoreCase", MemberKind::getter, &RegExpEngine::get_flag<&RegExpEngine::ignore_case_>},
        {"IgnoreCase", MemberKind::setter, &RegExpEngine::put_flag<&RegExpEngine::ignore_case_>},
        {"Multiline", MemberKind::getter, &RegExpEngine::get_flag<&RegExpEngine::multiline_>},
        {"Multiline", MemberKind::setter, &RegExpEngine::put_flag<&RegExpEngine::multiline_>},
        {"Singleline", MemberKind::getter, &RegExpEngine::get_flag<&RegExpEngine::singleline_>},
        {"Singleline", MemberKind::setter, &RegExpEngine::put_flag<&RegExpEngine::singleline_>},
        {"Global", MemberKind::getter, &RegExpEngine::get_flag<&RegExpEngine::global_>},
        {"Global", MemberKind::setter, &RegExpEngine::put_flag<&RegExpEngine::global_>},
        {"Pattern", MemberKind::getter, &RegExpEngine::get_pattern},
        {"Pattern", MemberKind::setter, &RegExpEngine::put_pattern},
        {"Execute", MemberKind::method, &RegExpEngine::execute},
        {"Replace", MemberKind::method, &RegExpEngine::replace},
    }};
};

}  // namespace

void provide_regexp_component() {
    // A function-local static is initialised once even with concurrent callers, so the factory is
    // registered a single time.
    static const bool provided = [] {
        provide_component(regexp_class_name, [] { return std::make_shared<RegExpEngine>(); });
        return true;
    }();
    (void)provided;
}

}  // namespace vintrel
