/*
 * Shows the radio and audio settings in two tabs and writes both to the conf file on OK. The
 * constructor loads the file into the tabs; accept asks both for a refusal, hands copies of their
 * values to a pool thread and closes the dialog only when the write has worked. The enabled state
 * of the button box doubles as the mark of a write under way.
 */
#include "station/stationwindow.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/messages.h"
#include "station/audiotab.h"
#include "station/onscreen.h"
#include "station/radiotab.h"
#include "settings/stationconf.h"

StationWindow::StationWindow(const QString &confPath, QWidget *parent) : QDialog(parent), m_confPath(confPath)
{
    setObjectName(QStringLiteral("StationSettings"));
    setWindowTitle(QStringLiteral("Station settings"));
    auto *layout = new QVBoxLayout(this);
    Tabs = new QTabWidget(this);
    Radio = new RadioTab(Tabs);
    Tabs->addTab(Radio, QStringLiteral("Radio"));
    Audio = new AudioTab(Tabs);
    Tabs->addTab(Audio, QStringLiteral("Audio"));
    layout->addWidget(Tabs);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &StationWindow::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &StationWindow::reject);
    layout->addWidget(m_buttons);
    const StationConf conf = loadStationConf(confPath);
    Radio->setValues(conf.radio);
    Audio->setValues(conf.audio);
    resize(460, 560);
}

void StationWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event); // places the window over its parent
    keepOnScreen(this);
}

void StationWindow::accept()
{
    // Radio comes before Audio, so if both refuse, only Radio's reason is shown, with its tab in
    // front. Nothing is written then.
    for (auto [tab, refused] : {std::pair<QWidget *, std::optional<QString>>{Radio, Radio->refusal()},
                                {Audio, Audio->refusal()}}) {
        if (refused) {
            Tabs->setCurrentWidget(tab);
            showErrorBox(*refused + QLatin1Char('.'));
            return;
        }
    }
    if (!m_buttons->isEnabled())
        return; // already being written
    m_buttons->setEnabled(false);
    auto *written = new QFutureWatcher<bool>(this);
    connect(written, &QFutureWatcher<bool>::finished, this, [this, written] {
        written->deleteLater();
        m_buttons->setEnabled(true);
        // The dialog stays open with its values, so OK can be tried again.
        if (!written->result()) {
            showErrorBox(QStringLiteral("Cannot write %1.").arg(m_confPath));
            return;
        }
        // The base's version closes the dialog; this class's own would start another write.
        QDialog::accept();
    });
    // values() runs on the GUI thread. If the radio part fails, the audio part is not tried.
    written->setFuture(QtConcurrent::run([path = m_confPath, radio = Radio->values(), audio = Audio->values()] {
        return saveRadioConf(path, radio) && saveAudioConf(path, audio);
    }));
}
