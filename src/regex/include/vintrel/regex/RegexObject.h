// One regular expression run over one subject text, with the matches and sub-matches handed
// out by 1-based number. It drives the "VBScript.RegExp" component through the automation
// layer and never fails loudly: a failure gives the empty text, 0, false, or the position -1.
// Positions are exact 0-based byte offsets into the subject Text.
#pragma once

#include <cstdint>
#include <vector>

#include "vintrel/automation/Automation.h"
#include "vintrel/text/Text.h"

namespace vintrel {

// The optional flags of `search`, named at the call: search(p, s, {.global = false}).
struct SearchOptions {
    bool case_sensitive = false;
    bool multiline = true;      // "^" and "$" also hold at line breaks inside the subject
    bool global = true;         // every match, not only the first
    bool quote_marked = false;  // quote_marker in the pattern stands for a double quote
};

// Construction starts the thread's use of the component system and destruction (or
// `destroy`) ends it. A copy shares the engine and the match collection and starts a use of
// its own, so every object ends exactly the use it started.
class RegexObject {
public:
    RegexObject();
    RegexObject(const RegexObject& other);
    RegexObject& operator=(const RegexObject& other);
    ~RegexObject();

    [[nodiscard]] RegexObject copy() const { return *this; }
    // Releases engine, matches and subject and ends this object's use of the component
    // system; later calls do nothing more.
    void destroy();

    // True when the engine handed back a match collection, also an empty one; false when the
    // engine could not be created, rejected the pattern or failed while matching.
    bool search(const Text& pattern, const Text& subject, SearchOptions options = {});
    void no_operation() const {}
    // The pattern as the engine holds it (after quote-marker replacement).
    [[nodiscard]] Text get_pattern() const;
    // The last subject with the last search's matches (all, or the first when not global)
    // replaced; "$1".."$99", "$&", "$`", "$'" and "$$" are expanded.
    [[nodiscard]] Text replace(const Text& replacement = {}) const;
    [[nodiscard]] int32_t match_count() const;
    // `position`, when given, receives the byte offset of the match, -1 when there is none.
    [[nodiscard]] Text match_text(int32_t match_no, int32_t* position = nullptr) const;
    // The empty text for a group that took no part; `position` as for match_text.
    [[nodiscard]] Text submatch_text(int32_t match_no, int32_t submatch_no,
                                     int32_t* position = nullptr) const;
    // The number of groups of the first match; 0 when nothing matched.
    [[nodiscard]] int32_t submatch_count() const;

private:
    [[nodiscard]] AutomationObject match_object(int32_t match_no) const;
    // The byte offset of a unit offset the engine reported; -1 for none.
    [[nodiscard]] int32_t byte_offset(const Variant& unit_offset) const;

    AutomationObject engine_;
    AutomationObject matches_;
    Variant subject_;

    // The subject as given, and lazily the byte offset of each of its UTF-16 units: the engine
    // counts units, callers count bytes.
    Text subject_text_;
    mutable std::vector<int32_t> unit_offsets_;
    mutable bool unit_offsets_ready_ = false;
    bool holds_component_use_ = false;
};

}  // namespace vintrel
