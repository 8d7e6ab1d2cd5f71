#include "MessageBox.h"

#include <QMessageBox>

#include "QtText.h"

namespace vintrel {

void show_message(const Text& message) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), to_qstring(message),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace vintrel
