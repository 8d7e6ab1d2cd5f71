// The one window: an address box, a button that resolves the address, and an output box
// that shows the direct download address, ready to copy. The resolution runs off the window's
// thread, so the window keeps painting and answering meanwhile.
#pragma once

#include <memory>

#include <QWidget>

#include "vintrel/resolver/BackgroundResolution.h"
#include "vintrel/resolver/HeadStart.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace vintrel {

class OverrideCursor;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // `configured_origin` is the service's scheme and host; empty, the service is asked where
    // each share page came from.
    explicit MainWindow(Text configured_origin = {}, QWidget* parent = nullptr);
    // Waits for a resolution that is still running; a program that closes its window in the
    // middle of one ends its process instead (see resolving()).
    ~MainWindow() override;

    // Shows the window with its outer frame centred on its screen, measured again once the
    // window manager has framed it.
    void show_centred();

    // The press of "按钮1": copies the address box into shared_address and starts resolving
    // it, unless a resolution runs already. The button stays disabled and the wait cursor shows
    // until it ends; then the output box is set, or the failure message shown.
    void capture_and_resolve();
    // From the press until the resolution's ending has been shown.
    [[nodiscard]] bool resolving() const { return resolution_.running(); }

protected:
    bool event(QEvent* event) override;

private:
    void centre_frame();
    void end_resolution();

    Text configured_origin_;
    bool awaiting_frame_ = false;
    HeadStart head_start_;
    BackgroundResolution resolution_;
    std::unique_ptr<OverrideCursor> busy_cursor_;  // while a resolution runs
    QStatusBar* status_bar_;
    QLineEdit* label_box_;
    QPlainTextEdit* output_box_;
    QLineEdit* address_box_;
    QPushButton* resolve_button_;
};

}  // namespace vintrel
