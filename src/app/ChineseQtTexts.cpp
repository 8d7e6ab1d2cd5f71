/*
 * Loads the toolkit's Chinese catalogue from a directory, by default the toolkit's translations
 * path, and installs it into the running application.
 */
#include "vintrel/app/ChineseQtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace vintrel {

QString qt_translations_directory() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool use_chinese_qt_texts(const QString& directory) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    // Held by a unique pointer so that each failing return deletes the unused translator.
    auto catalogue = std::make_unique<QTranslator>();
    if (!catalogue->load(QStringLiteral("qtbase_zh_CN"), directory) ||
        !QCoreApplication::installTranslator(catalogue.get()))
        return false;
    // The application owns it from here and removes it when it goes.
    catalogue.release()->setParent(application);
    return true;
}

}  // namespace vintrel
