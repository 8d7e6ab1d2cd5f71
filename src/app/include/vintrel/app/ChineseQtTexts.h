// The toolkit's own texts (context menus, standard buttons) in Chinese, like the rest of the
// window. Debian ships them in qt6-translations-l10n; without that package they stay English
// and everything else works the same.
#pragma once

#include <QString>

namespace vintrel {

// The directory where the toolkit's translations are installed.
[[nodiscard]] QString qt_translations_directory();

// Loads qtbase_zh_CN.qm from `directory` into the application; false, with nothing changed,
// when it is missing or unreadable. Needs a QCoreApplication, which then owns the catalogue.
bool use_chinese_qt_texts(const QString& directory = qt_translations_directory());

}  // namespace vintrel
