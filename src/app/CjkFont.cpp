/*
 * Switches the application font's family to WenQuanYi Micro Hei, keeping its size and style, only
 * when the font database lists that family.
 */
#include "vintrel/app/CjkFont.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace vintrel {

void use_cjk_font_when_installed() {
    const QString cjk_family = QStringLiteral("WenQuanYi Micro Hei");
    if (QFontDatabase::families().contains(cjk_family)) {
        QFont font = QApplication::font();
        font.setFamily(cjk_family);
        QApplication::setFont(font);
    }
}

}  // namespace vintrel
