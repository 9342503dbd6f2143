// tallennus: the save dialog of Save data. A non-native file dialog with the
// filters "All files (*.*)" and "ASCII (*.txt)", overwrite confirmation and
// no added extension. It never opens the files it lists. It asks its close query when the user confirms a name,
// while it is still on the screen, and remembers the last confirmed name and
// filter for the next time.
#pragma once

#include "platform/quietfiledialog.h"
#include <functional>

class SaveDialog : public QuietFileDialog {
    Q_OBJECT
public:
    static const QString kAllFiles;
    static const QString kAscii;

    explicit SaveDialog(QWidget *parent = nullptr);

    using CanClose = std::function<void(QFileDialog *, bool &)>;
    void setCanClose(CanClose canClose) { m_canClose = std::move(canClose); }

    // Shows the dialog modally; returns when it has closed.
    void run();
    // The full path of the name being confirmed.
    QString chosenFile() const;

    void done(int result) override;

private:
    void applyFilter(const QString &filter);

    CanClose m_canClose;
    QString m_lastName;
    QString m_lastFilter;
};
