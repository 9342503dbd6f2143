// Keeps a window of the Station menu on the screen it opens on: its frame,
// title bar included, inside the screen's available area, the window made
// smaller where the screen is smaller than the window.
#pragma once

class QWidget;

// To be called from the window's showEvent, once QDialog's has placed it
// and before the window is mapped: a window
// manager may take the place asked for as the frame's or as the client's,
// and the frame stays on the screen either way.
void keepOnScreen(QWidget *window);
