// Every message box of the program goes through here: a plain box (text, OK)
// or an error box (error icon, OK), titled with the program's name. Both
// are modal and return when closed.
// A box whose text is already on the screen is not shown a second time, so a
// failure repeating on every tick does not stack boxes.
#pragma once

#include <QString>

void showMessageBox(const QString &text);
void showErrorBox(const QString &text);
