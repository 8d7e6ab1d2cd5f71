// Each search starts from a new engine, so no setting carries over from an earlier search.
#include "vintrel/regex/RegexObject.h"

#include "RegExpComponent.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// What quote_marker becomes in the pattern when options.quote_marked is set.
const Text double_quote{"\""};

// Maps the caller's 1-based number to the engine's 0-based index as a real, which the engine
// truncates; 1 gives 0.0, while 0 gives -1.0, which the engine refuses, so the read fails.
Variant collection_index(int32_t number) {
    return Variant::from_real(static_cast<double>(number) - 1.0);
}

}  // namespace

// Every constructor begins a use of the component system and records it in holds_component_use_.
RegexObject::RegexObject() : holds_component_use_(true) {
    initialise_components();
}

RegexObject::RegexObject(const RegexObject& other)
    : engine_(other.engine_),
      matches_(other.matches_),
      subject_(other.subject_),
      subject_text_(other.subject_text_),
      unit_offsets_(other.unit_offsets_),
      unit_offsets_ready_(other.unit_offsets_ready_),
      holds_component_use_(true) {
    initialise_components();
}

RegexObject& RegexObject::operator=(const RegexObject& other) {
    // This object keeps the use of the component system it holds.
    engine_ = other.engine_;
    matches_ = other.matches_;
    subject_ = other.subject_;
    subject_text_ = other.subject_text_;
    unit_offsets_ = other.unit_offsets_;
    unit_offsets_ready_ = other.unit_offsets_ready_;
    return *this;
}

RegexObject::~RegexObject() {
    destroy();
}

void RegexObject::destroy() {
    clear_handle(engine_);
    clear_handle(matches_);
    subject_.clear();
    subject_text_ = Text();
    unit_offsets_.clear();
    unit_offsets_ready_ = false;
    // The flag makes a second call, such as the destructor after an explicit destroy, skip
    // end_components.
    if (holds_component_use_) {
        holds_component_use_ = false;
        end_components();
    }
}

bool RegexObject::search(const Text& pattern, const Text& subject, SearchOptions options) {
    clear_handle(engine_);
    clear_handle(matches_);
    // Does nothing after its first call, so calling it on every search costs only a check.
    provide_regexp_component();
    (void)create_component(engine_, regexp_class_name);

    write_property(engine_, "IgnoreCase", Variant::from_bool(!options.case_sensitive));
    write_property(engine_, "Multiline", Variant::from_bool(options.multiline));
    // Always true; the engine keeps the value but matches the same either way.
    write_property(engine_, "Singleline", Variant::from_bool(true));
    write_property(engine_, "Global", Variant::from_bool(options.global));
    const Text pattern_text =
        options.quote_marked ? replace_text(pattern, quote_marker, double_quote) : pattern;
    write_property(engine_, "Pattern", Variant::from_text(pattern_text));

    // The subject is kept both as the Variant that Execute and Replace receive and as the Text
    // whose bytes byte_offset maps; the old offset table belongs to the previous subject, so it is
    // dropped.
    subject_ = Variant::from_text(subject);
    subject_text_ = subject;
    unit_offsets_.clear();
    unit_offsets_ready_ = false;

    matches_ = variant_to_object(call_member(engine_, "Execute", {subject_}));
    // A collection with no matches still counts as success.
    return !is_empty(matches_);
}

Text RegexObject::get_pattern() const {
    if (is_empty(engine_))
        return {};
    return variant_to_text(read_property(engine_, "Pattern"));
}

// Runs on the same engine and subject as the last search, so its flags and scope apply here too.
Text RegexObject::replace(const Text& replacement) const {
    return variant_to_text(
        call_member(engine_, "Replace", {subject_, Variant::from_text(replacement)}));
}

int32_t RegexObject::match_count() const {
    return variant_to_integer(read_property(matches_, "Count"));
}

Text RegexObject::match_text(int32_t match_no, int32_t* position) const {
    const AutomationObject match = match_object(match_no);
    if (position)
        *position = byte_offset(read_property(match, "FirstIndex"));
    return variant_to_text(read_property(match, "Value"));
}

// submatch_no 1 becomes engine index 0, which the sub-match collection maps to group 1.
Text RegexObject::submatch_text(int32_t match_no, int32_t submatch_no, int32_t* position) const {
    const AutomationObject match = match_object(match_no);
    const AutomationObject submatches = variant_to_object(read_property(match, "SubMatches"));
    const Variant index = collection_index(submatch_no);
    if (position)
        *position = byte_offset(read_property(submatches, "FirstIndex", index));
    return variant_to_text(read_property(submatches, "Item", index));
}

// Reads the groups of the first match; the group count is the same for every match.
int32_t RegexObject::submatch_count() const {
    const AutomationObject first =
        variant_to_object(read_property(matches_, "Item", Variant::from_integer(0)));
    const AutomationObject submatches = variant_to_object(read_property(first, "SubMatches"));
    return variant_to_integer(read_property(submatches, "Count"));
}

AutomationObject RegexObject::match_object(int32_t match_no) const {
    return variant_to_object(read_property(matches_, "Item", collection_index(match_no)));
}

int32_t RegexObject::byte_offset(const Variant& unit_offset) const {
    // A failed read is empty; a group that took no part reports -1.
    if (unit_offset.is_empty())
        return -1;
    const int32_t unit = variant_to_integer(unit_offset);
    // Built once per subject and kept in mutable members, since const readers fill it.
    if (!unit_offsets_ready_) {
        (void)cp936_to_utf16(subject_text_.bytes(), &unit_offsets_);
        unit_offsets_ready_ = true;
    }
    // A unit at or past the unit count, such as an empty match at the very end, gives -1; for a
    // two-byte CP936 character then "a", units 0 and 1 map to bytes 0 and 2.
    if (unit < 0 || static_cast<size_t>(unit) >= unit_offsets_.size())
        return -1;
    return unit_offsets_[static_cast<size_t>(unit)];
}

}  // namespace vintrel
