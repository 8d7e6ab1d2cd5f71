// Edit boxes show their selection only while they have the focus, as the platform's boxes
// do: the selection stays (a later copy still takes it) but is drawn like unselected text.
// An open context menu keeps it shown, since its commands act on it.
#pragma once

class QWidget;

namespace vintrel {

// Applies to `box` from now on; the box owns what this installs.
void hide_selection_without_focus(QWidget* box);

}  // namespace vintrel
