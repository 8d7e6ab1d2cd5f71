// What the window suites share: waiting for a press's resolution to end, and closing the
// failure message the way a user would.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include <optional>

#include "vintrel/app/MainWindow.h"

namespace vintrel {

// The shape of the cursor the program shows over its windows, or none for each window's own.
inline std::optional<Qt::CursorShape> override_cursor_shape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? std::optional(cursor->shape()) : std::nullopt;
}

// Runs the window's events until its resolution has ended and its ending is shown; false if
// that has not happened within a minute, which only a hang takes.
inline bool wait_for_resolution(const MainWindow& window) {
    return QTest::qWaitFor([&window] { return !window.resolving(); }, 60000);
}

struct SeenMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool application_modal = false;
    bool has_owner = true;
    QString button_text;
    bool button_has_icon = true;
    int width = 0;
    std::optional<Qt::CursorShape> cursor;
};

// While it lives, clicks OK on every message box that opens, as a user would, and keeps what
// the first one showed.
class MessageBoxCloser {
public:
    MessageBoxCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { close_open_boxes(); });
        timer_.start(5);
    }

    std::optional<SeenMessage> seen;
    int closed = 0;

private:
    void close_open_boxes() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            if (!seen) {
                seen = SeenMessage{box->windowTitle(),
                                   box->text(),
                                   box->icon(),
                                   static_cast<int>(box->buttons().size()),
                                   box->windowModality() == Qt::ApplicationModal,
                                   box->parentWidget() != nullptr,
                                   ok->text(),
                                   !ok->icon().isNull(),
                                   box->frameGeometry().width(),
                                   override_cursor_shape()};
            }
            ok->click();
            ++closed;
        }
    }

    QTimer timer_;
};

}  // namespace vintrel
