// The one window: an address box, a button that resolves the address, and an output box
// that shows the direct download address, ready to copy.
#pragma once

#include <string>

#include <QWidget>

#include "vintrel/resolver/ShareLinkResolver.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace vintrel {

class MainWindow : public QWidget, public ResolutionFrontEnd {
    Q_OBJECT

public:
    explicit MainWindow(Text service_origin, QWidget* parent = nullptr);

    // Shows the window with its outer frame centred on its screen, measured again once the
    // window manager has framed it.
    void show_centred();

    // The press of "按钮1": copies the address box into shared_address and resolves it.
    void capture_and_resolve();

    [[nodiscard]] Text shared_address() const override;
    // The address box's text as UTF-8, taken at the press: requested byte for byte.
    [[nodiscard]] std::string shared_address_bytes() const override;
    void show_message(const Text& message) override;
    void set_output_text(const Text& text) override;

protected:
    bool event(QEvent* event) override;

private:
    void centre_frame();

    Text service_origin_;
    bool awaiting_frame_ = false;
    std::string typed_address_;
    QStatusBar* status_bar_;
    QLineEdit* label_box_;
    QPlainTextEdit* output_box_;
    QLineEdit* address_box_;
    QPushButton* resolve_button_;
};

}  // namespace vintrel
