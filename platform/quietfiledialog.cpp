/*
 * Runs a save dialog whose icons and type texts come from each entry's name and whether it is a
 * folder. quietSaveFileName builds the dialog, runs it modally and returns the chosen path. All
 * dialogs share one icon provider and one temporary start folder, both made at first use.
 */
#include "platform/quietfiledialog.h"

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QMimeDatabase>
#include <QTemporaryDir>

namespace {

class NameOnlyIconProvider : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QAbstractFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo &info) const override
    {
        return QAbstractFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        // From the name only: no file is opened to look inside.
        const QMimeType mime = m_mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        // An extension the MIME database does not know gives its default type, shown as a plain
        // "File".
        if (mime.isDefault())
            return QStringLiteral("File");
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase m_mimes;
};

NameOnlyIconProvider &nameOnly()
{
    // The dialog does not own its provider; being static, this one outlives each dialog.
    static NameOnlyIconProvider provider;
    return provider;
}

// Where a dialog is made before it has the provider: nothing to look into.
QString emptyFolder()
{
    static QTemporaryDir folder;
    return folder.path();
}

} // namespace

QuietFileDialog::QuietFileDialog(QWidget *parent, const QString &caption, const QString &folder)
    : QFileDialog(parent, caption, emptyFolder())
{
    // Only Qt's own dialog uses the icon provider.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setIconProvider(&nameOnly());
    // Comes last, so the real folder is first listed with the provider in place.
    setDirectory(folder);
}

QString quietSaveFileName(QWidget *parent, const QString &caption, const QString &suggestedName,
                          const QString &filter)
{
    QuietFileDialog dialog(parent, caption, QDir::currentPath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.selectFile(suggestedName);
    // A cancelled dialog gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}
