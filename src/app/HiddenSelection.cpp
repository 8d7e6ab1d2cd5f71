/*
 * Hides an edit box's selection while it lacks focus by swapping the palette's highlight colours
 * for its base and text colours. A SelectionHider, parented to the box, records the box's own
 * highlight colours once. Its event filter puts them back on focus-in and swaps them out on
 * focus-out, except when the focus leaves for a popup.
 */
#include "HiddenSelection.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPalette>
#include <QWidget>

namespace vintrel {

namespace {

// All three groups are changed, so the selection looks the same whether the window is active,
// inactive or disabled.
constexpr QPalette::ColorGroup colour_groups[] = {QPalette::Active, QPalette::Inactive,
                                                  QPalette::Disabled};

// Swaps the box's highlight colours between its own and its unselected text's colours.
class SelectionHider : public QObject {
public:
    explicit SelectionHider(QWidget* box) : QObject(box), box_(box) {
        for (const QPalette::ColorGroup group : colour_groups) {
            shown_.setColor(group, QPalette::Highlight,
                            box->palette().color(group, QPalette::Highlight));
            shown_.setColor(group, QPalette::HighlightedText,
                            box->palette().color(group, QPalette::HighlightedText));
        }
        // A box without the focus starts hidden; a box that has it hides its selection at the
        // first focus-out.
        if (!box->hasFocus())
            show_selection(false);
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_) {
            if (event->type() == QEvent::FocusIn)
                show_selection(true);
            else if (event->type() == QEvent::FocusOut)
                show_selection(static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason);
        }
        // Returns false so the box still handles every event itself.
        return false;
    }

private:
    void show_selection(bool shown) {
        QPalette palette = box_->palette();
        for (const QPalette::ColorGroup group : colour_groups) {
            palette.setColor(group, QPalette::Highlight,
                             shown ? shown_.color(group, QPalette::Highlight)
                                   : palette.color(group, QPalette::Base));
            palette.setColor(group, QPalette::HighlightedText,
                             shown ? shown_.color(group, QPalette::HighlightedText)
                                   : palette.color(group, QPalette::Text));
        }
        box_->setPalette(palette);
    }

    QWidget* box_;
    QPalette shown_;
};

}  // namespace

void hide_selection_without_focus(QWidget* box) {
    new SelectionHider(box);
}

}  // namespace vintrel
