#include "app/savedialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QRegularExpression>

#include "platform/failure.h"

const QString SaveDialog::kAllFiles = QStringLiteral("All files (*.*)");
const QString SaveDialog::kAscii = QStringLiteral("ASCII (*.txt)");

SaveDialog::SaveDialog(QWidget *parent)
    : QuietFileDialog(parent, QString(), QDir::currentPath()), m_lastFilter(kAllFiles)
{
    setObjectName(QStringLiteral("tallennus"));
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setSizeGripEnabled(true);
    setNameFilters({kAllFiles, kAscii});
    setDefaultSuffix(QString());
    setWindowModality(Qt::ApplicationModal);
    // Picking a filter only changes which files are listed. QFileDialog's own
    // handler would also put the filter's extension in place of the typed one
    // ("band.txt" became "band.*"), so it is replaced.
    if (auto *types = findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))) {
        disconnect(types, &QComboBox::activated, this, nullptr);
        connect(types, &QComboBox::textActivated, this, &SaveDialog::applyFilter);
    }
    applyFilter(kAllFiles);
}

void SaveDialog::applyFilter(const QString &filter)
{
    auto *model = findChild<QFileSystemModel *>();
    if (!model)
        return;
    // On this system "*.*" would list only names with a dot; "All files" lists
    // every file, as the filter's name says.
    if (filter == kAllFiles) {
        model->setNameFilters({QStringLiteral("*")});
        return;
    }
    static const QRegularExpression patterns(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch m = patterns.match(filter);
    model->setNameFilters(m.hasMatch() ? m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                       : QStringList{filter});
}

void SaveDialog::run()
{
    selectNameFilter(m_lastFilter);
    applyFilter(m_lastFilter);
    if (!m_lastName.isEmpty())
        selectFile(m_lastName);
    else if (auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->clear();
    exec();
}

QString SaveDialog::chosenFile() const
{
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void SaveDialog::done(int result)
{
    if (result == QDialog::Accepted) {
        m_lastName = chosenFile();
        m_lastFilter = selectedNameFilter();
        bool canClose = true;
        try {
            if (m_canClose)
                m_canClose(this, canClose);
        } catch (const EFailure &e) {
            reportFailure(e.message());
        }
        if (!canClose)
            return;
    }
    QFileDialog::done(result);
}
