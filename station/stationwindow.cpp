#include "station/stationwindow.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/messages.h"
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
    layout->addWidget(Tabs);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &StationWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &StationWindow::reject);
    layout->addWidget(buttons);
    Radio->setValues(loadStationConf(confPath).radio);
    resize(460, 560);
}

void StationWindow::accept()
{
    if (const auto refused = Radio->refusal()) {
        showErrorBox(*refused + QLatin1Char('.'));
        return;
    }
    if (!saveRadioConf(m_confPath, Radio->values())) {
        showErrorBox(QStringLiteral("Cannot write %1.").arg(m_confPath));
        return;
    }
    QDialog::accept();
}
