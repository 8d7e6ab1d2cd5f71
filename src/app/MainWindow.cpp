#include "vintrel/app/MainWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "HiddenSelection.h"
#include "MessageBox.h"
#include "OverrideCursor.h"
#include "QtText.h"
#include "SingleLineInput.h"
#include "vintrel/shell/SharedAddress.h"
#include "vintrel/shell/WindowTexts.h"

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

// The status bar's parts lie side by side from its left edge, each as wide as given and as
// high as the bar; what reaches past the bar's right edge is cut off by it.
void add_status_parts(QStatusBar* bar) {
    int left = 0;
    for (const auto& [text, width] : window_texts::status_parts) {
        auto* part = new QLabel(to_qstring(text), bar);
        part->setGeometry(left, 0, width, bar->height());
        part->setFrameShape(QFrame::Panel);
        part->setFrameShadow(QFrame::Sunken);
        left += width;
    }
}

// The parts have fixed widths and fixed texts. The bar keeps the default font unless a part
// that lies wholly inside the bar cannot show its whole text in it; then the font gets a
// pixel smaller at a time until every such text fits (never below 9 pixels).
void fit_status_font(QStatusBar* bar) {
    constexpr int smallest_pixel_size = 9;
    const QList<QLabel*> parts = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    QFont font = bar->font();
    auto all_fit = [&](const QFont& candidate) {
        const QFontMetrics metrics(candidate);
        for (const QLabel* part : parts) {
            if (part->geometry().right() < bar->width() &&
                metrics.horizontalAdvance(part->text()) > part->contentsRect().width())
                return false;
        }
        return true;
    };
    int pixel_size = QFontInfo(font).pixelSize();
    while (!all_fit(font) && pixel_size > smallest_pixel_size) {
        font.setPixelSize(--pixel_size);
    }
    if (font != bar->font())
        bar->setFont(font);
}

}  // namespace

MainWindow::MainWindow(Text configured_origin, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      configured_origin_(std::move(configured_origin)),
      resolution_([this] {
          QMetaObject::invokeMethod(
              this, [this] { end_resolution(); }, Qt::QueuedConnection);
      }) {
    setWindowTitle(to_qstring(window_texts::title));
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
    // Placed, not laid out: the bar's own layout would squeeze the parts to its width.
    add_status_parts(status_bar_);
    fit_status_font(status_bar_);

    label_box_ = new QLineEdit(to_qstring(window_texts::address_label), this);
    label_box_->setObjectName(QStringLiteral("编辑框3"));
    label_box_->setGeometry(0, 0, 100, 30);
    label_box_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_box_->setFont(pixel_font(14, true));
    label_box_->setValidator(new SingleLineInput(label_box_));
    paint_box(label_box_, button_face);
    hide_selection_without_focus(label_box_);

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
    // Read-only: Tab moves on to the next control.
    output_box_->setTabChangesFocus(true);
    paint_box(output_box_, button_face);
    hide_selection_without_focus(output_box_);

    address_box_ = new QLineEdit(this);
    address_box_->setObjectName(QStringLiteral("编辑框1"));
    address_box_->setGeometry(100, 0, 300, 30);
    address_box_->setMaxLength(std::numeric_limits<int>::max());
    address_box_->setValidator(new SingleLineInput(address_box_));
    paint_box(address_box_, Qt::white);
    hide_selection_without_focus(address_box_);

    resolve_button_ = new QPushButton(to_qstring(window_texts::button_caption), this);
    resolve_button_->setObjectName(QStringLiteral("按钮1"));
    resolve_button_->setGeometry(400, 0, 100, 32);
    resolve_button_->setFont(pixel_font(12, true, true));
    resolve_button_->setAutoDefault(false);
    resolve_button_->setDefault(false);
    connect(resolve_button_, &QPushButton::clicked, this, [this] { capture_and_resolve(); });
    // A complete address in the box opens its host's connection ahead of the press.
    connect(address_box_, &QLineEdit::textChanged, this,
            [this](const QString& text) { head_start_.follow(text.toStdString()); });

    // The user comes to paste an address: the address box has the focus, and Tab goes on to
    // the button, the output and the label.
    address_box_->setFocus();
    setTabOrder(address_box_, resolve_button_);
    setTabOrder(resolve_button_, output_box_);
    setTabOrder(output_box_, label_box_);
}

void MainWindow::show_centred() {
    // Placed before it is shown, so the window manager maps it there, and again once shown,
    // with whatever frame it has by then.
    centre_frame();
    show();
    centre_frame();
    awaiting_frame_ = frameGeometry().size() == size();
}

void MainWindow::centre_frame() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize frame = frameGeometry().size();
    move(area.x() + (area.width() - frame.width()) / 2,
         area.y() + (area.height() - frame.height()) / 2);
}

bool MainWindow::event(QEvent* event) {
    // A window manager frames the window after it is shown and then moves it: centre the
    // outer frame once it is known.
    if (awaiting_frame_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        frameGeometry().size() != size()) {
        awaiting_frame_ = false;
        centre_frame();
    }
    return QWidget::event(event);
}

MainWindow::~MainWindow() = default;

void MainWindow::capture_and_resolve() {
    if (resolution_.running()) {
        return;
    }
    vintrel::shared_address = from_qstring(address_box_->text());
    // Busy before the resolution's thread starts, so no exchange goes out under the arrow.
    resolve_button_->setEnabled(false);
    busy_cursor_ = std::make_unique<OverrideCursor>(Qt::WaitCursor);
    const bool started = resolution_.start({.shared_address = vintrel::shared_address,
                                            .address_bytes = address_box_->text().toStdString(),
                                            .configured_origin = configured_origin_,
                                            .settings = {},
                                            .head_start = std::move(head_start_)});
    if (!started) {
        busy_cursor_.reset();
        resolve_button_->setEnabled(true);
    }
}

void MainWindow::end_resolution() {
    std::optional<ResolutionEnding> ending = resolution_.finish();
    if (!ending) {
        return;
    }
    if (ending->output_text) {
        output_box_->setPlainText(to_qstring(*ending->output_text));
    }
    if (ending->message) {
        show_message(*ending->message);
    }
    busy_cursor_.reset();
    resolve_button_->setEnabled(true);
}

}  // namespace vintrel
