// A cursor shape shown over every window of the program for as long as this object lives;
// the cursor before it comes back when it goes, on every path.
#pragma once

#include <QGuiApplication>

namespace vintrel {

class OverrideCursor {
public:
    explicit OverrideCursor(Qt::CursorShape shape) { QGuiApplication::setOverrideCursor(shape); }
    ~OverrideCursor() { QGuiApplication::restoreOverrideCursor(); }
    OverrideCursor(const OverrideCursor&) = delete;
    OverrideCursor& operator=(const OverrideCursor&) = delete;
};

}  // namespace vintrel
