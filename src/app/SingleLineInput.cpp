#include "SingleLineInput.h"

#include <algorithm>

namespace vintrel {

namespace {

bool is_line_break(QChar character) {
    return character == u'\n' || character == u'\r' || character == QChar::LineSeparator ||
           character == QChar::ParagraphSeparator;
}

}  // namespace

QValidator::State SingleLineInput::validate(QString& input, int& position) const {
    const auto first_break = std::find_if(input.cbegin(), input.cend(), is_line_break);
    if (first_break == input.cend())
        return Acceptable;
    const auto start = static_cast<int>(first_break - input.cbegin());
    // A position before the break cannot end the insertion; then the text after the break goes.
    const int end = position > start ? std::min(position, static_cast<int>(input.size()))
                                     : static_cast<int>(input.size());
    input.remove(start, end - start);
    position = start;
    return Acceptable;
}

}  // namespace vintrel
