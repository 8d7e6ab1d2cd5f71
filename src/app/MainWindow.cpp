#include "vintrel/app/MainWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <limits>

#include "MessageBox.h"
#include "QtText.h"
#include "vintrel/app/SharedAddress.h"

namespace vintrel {

namespace {

// The client area: the window is 500 x 284 outside, caption and frame included.
constexpr int client_width = 494;
constexpr int client_height = 256;

QFont pixel_font(int pixel_height, bool bold, bool underline = false) {
    QFont font;
    font.setPixelSize(pixel_height);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

// Edit boxes draw on the button-face colour unless stated otherwise; text is black.
void paint_box(QWidget* box, const QColor& background) {
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Text, Qt::black);
    box->setPalette(palette);
}

QLabel* status_part(const QString& text, int width) {
    auto* part = new QLabel(text);
    part->setFixedWidth(width);
    part->setFrameShape(QFrame::Panel);
    part->setFrameShadow(QFrame::Sunken);
    return part;
}

}  // namespace

MainWindow::MainWindow(Text service_origin, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      service_origin_(std::move(service_origin)) {
    setWindowTitle(QStringLiteral("Vintrel(vintrel)解析工具"));
    setFixedSize(client_width, client_height);
    const QColor button_face = palette().color(QPalette::Button);
    QPalette window_palette = palette();
    window_palette.setColor(QPalette::Window, button_face);
    setPalette(window_palette);
    setAutoFillBackground(true);

    // Created in the order the window holds them; later ones lie on top where they overlap.
    status_bar_ = new QStatusBar(this);
    status_bar_->setObjectName(QStringLiteral("状态条1"));
    status_bar_->setGeometry(0, 236, 494, 20);
    status_bar_->setSizeGripEnabled(false);
    status_bar_->addWidget(status_part(QStringLiteral("最后更新时间:2018年8月4日"), 300));
    status_bar_->addWidget(status_part(QStringLiteral("[Dravik牌]小工具"), 90));
    status_bar_->addWidget(status_part(QStringLiteral("https://vintrel.example"), 120));

    label_box_ = new QLineEdit(QStringLiteral("网盘地址："), this);
    label_box_->setObjectName(QStringLiteral("编辑框3"));
    label_box_->setGeometry(0, 0, 100, 30);
    label_box_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_box_->setFont(pixel_font(14, true));
    paint_box(label_box_, button_face);

    output_box_ = new QPlainTextEdit(this);
    output_box_->setObjectName(QStringLiteral("编辑框2"));
    output_box_->setGeometry(0, 30, 500, 200);
    output_box_->setReadOnly(true);
    output_box_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    output_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    output_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    output_box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Addresses have no spaces: wrap them anywhere rather than overflow the box.
    output_box_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    paint_box(output_box_, button_face);

    address_box_ = new QLineEdit(this);
    address_box_->setObjectName(QStringLiteral("编辑框1"));
    address_box_->setGeometry(100, 0, 300, 30);
    address_box_->setMaxLength(std::numeric_limits<int>::max());
    paint_box(address_box_, Qt::white);

    resolve_button_ = new QPushButton(QStringLiteral("解析链接"), this);
    resolve_button_->setObjectName(QStringLiteral("按钮1"));
    resolve_button_->setGeometry(400, 0, 100, 32);
    resolve_button_->setFont(pixel_font(12, true, true));
    resolve_button_->setAutoDefault(false);
    resolve_button_->setDefault(false);
    connect(resolve_button_, &QPushButton::clicked, this, [this] { capture_and_resolve(); });
}

void MainWindow::show_centred() {
    show();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->geometry();
    const QRect frame = frameGeometry();
    move(available.x() + (available.width() - frame.width()) / 2,
         available.y() + (available.height() - frame.height()) / 2);
}

void MainWindow::capture_and_resolve() {
    vintrel::shared_address = from_qstring(address_box_->text());
    typed_address_ = address_box_->text().toStdString();
    resolve_share_link(*this, service_origin_);
}

std::string MainWindow::shared_address_bytes() const {
    return typed_address_;
}

Text MainWindow::shared_address() const {
    return vintrel::shared_address;
}

void MainWindow::show_message(const Text& message) {
    vintrel::show_message(message);
}

void MainWindow::set_output_text(const Text& text) {
    output_box_->setPlainText(to_qstring(text));
}

}  // namespace vintrel
