// What a single-line edit box accepts: text pasted, dropped or set in it ends at its first
// line break, as in single-line edit boxes elsewhere, so an address copied with its trailing
// newline arrives without it. Spaces stay as they are.
#pragma once

#include <QValidator>

namespace vintrel {

class SingleLineInput : public QValidator {
public:
    using QValidator::QValidator;

    // The box never holds a line break, so the first one in `input` lies in the text just
    // inserted, which ends at `position`: the rest of that insertion goes, the text that stood
    // after it stays. Always acceptable.
    State validate(QString& input, int& position) const override;
};

}  // namespace vintrel
