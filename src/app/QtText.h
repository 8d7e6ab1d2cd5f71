// Text crosses into and out of the window toolkit here, through the code-page layer.
#pragma once

#include <QString>

#include <string_view>

#include "vintrel/text/CodePage.h"
#include "vintrel/text/Text.h"

namespace vintrel {

inline QString to_qstring(std::u16string_view utf16) {
    return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

inline QString to_qstring(const Text& text) {
    return to_qstring(cp936_to_utf16(text.bytes()));
}

inline Text from_qstring(const QString& text) {
    return Text(utf16_to_cp936(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                   static_cast<size_t>(text.size()))));
}

}  // namespace vintrel
