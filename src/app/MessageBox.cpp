#include "MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>

#include <algorithm>

#include "OverrideCursor.h"
#include "QtText.h"
#include "vintrel/shell/WindowTexts.h"

namespace vintrel {

namespace {

// Window managers draw the caption beside up to four square buttons (window menu, minimise,
// maximise, close), each about as wide as the title bar is high; a box narrower than the
// caption and those squares shows its caption cut short or not at all.
int width_for_caption(const QString& caption) {
    const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
    const int title_bar_height = std::max(
        QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight), title_font.height());
    return title_font.horizontalAdvance(caption) + 5 * title_bar_height;
}

}  // namespace

void show_message(const Text& message) {
    const QString caption = to_qstring(window_texts::message_caption);
    QMessageBox box(QMessageBox::NoIcon, caption, to_qstring(message), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ok->setText(to_qstring(window_texts::ok_button));
    ok->setIcon(QIcon());
    // The box sizes itself to its layout; a spacer across it keeps it wide enough.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(width_for_caption(caption), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The user answers the box with the ordinary pointer, even in the middle of a resolution.
    const OverrideCursor pointer(Qt::ArrowCursor);
    box.exec();
}

}  // namespace vintrel
