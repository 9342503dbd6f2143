/*
 * Builds the form that chooses between the native link and a Hamlib rig, and moves a RadioConf
 * into and out of its widgets. setValues fills them, values reads them back, and refusal tells
 * what is still missing. A choice in the model list goes through modelChosen, which also switches
 * the link, to modelChanged, which refreshes labels, hints and enabled fields. Row i of the list
 * is m_models[i], so a search hides rows and never removes them.
 */
#include "station/radiotab.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/serialdevices.h"

namespace {

constexpr int kDefaultDelay = -1; // the spin box's special value: Hamlib's own

// The range starts at -1 because a spin box shows its special text only at its minimum; 0 stays a
// real delay of 0 ms. A new box stands at 0, so the default has to be set outright.
QSpinBox *delayBox(QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setRange(kDefaultDelay, 1000);
    box->setSuffix(QStringLiteral(" ms"));
    box->setSpecialValueText(QStringLiteral("Hamlib's default"));
    box->setValue(kDefaultDelay);
    return box;
}

std::optional<int> delayOf(const QSpinBox *box)
{
    return box->value() == kDefaultDelay ? std::nullopt : std::optional<int>(box->value());
}

} // namespace

RadioTab::RadioTab(QWidget *parent) : QWidget(parent), m_models(hamlibModels())
{
    auto *layout = new QVBoxLayout(this);
    NativeButton = new QRadioButton(QStringLiteral("FT-847 on the port of File / Settings (kelvara.ini)"), this);
    HamlibButton = new QRadioButton(QStringLiteral("Any rig through Hamlib"), this);
    NativeButton->setChecked(true);
    layout->addWidget(NativeButton);
    layout->addWidget(HamlibButton);

    Search = new QLineEdit(this);
    Search->setPlaceholderText(QStringLiteral("Search maker and model"));
    Search->setClearButtonEnabled(true);
    layout->addWidget(Search);
    Models = new QListWidget(this);
    for (const RigModel &rig : m_models) {
        auto *item = new QListWidgetItem(rig.label(), Models);
        item->setData(Qt::UserRole, rig.model);
    }
    layout->addWidget(Models, 1);

    auto *form = new QFormLayout;
    Device = new QComboBox(this);
    // modelChanged uses the combo box's line edit, which exists only while the box is editable.
    Device->setEditable(true);
    Device->addItems(serialDevices());
    Device->setToolTip(QStringLiteral("A serial device, or host:port of rigctld for model 2"));
    DeviceLabel = new QLabel(this);
    DeviceLabel->setBuddy(Device);
    form->addRow(DeviceLabel, Device);
    Speed = new QComboBox(this);
    Speed->addItem(QStringLiteral("Hamlib's default"), 0);
    for (int rate : kHamlibSpeeds)
        Speed->addItem(QString::number(rate), rate);
    form->addRow(QStringLiteral("Speed:"), Speed);
    WriteDelay = delayBox(this);
    form->addRow(QStringLiteral("Write delay (between bytes):"), WriteDelay);
    PostWriteDelay = delayBox(this);
    form->addRow(QStringLiteral("Post write delay:"), PostWriteDelay);
    DelayNote = new QLabel(QStringLiteral("A real radio may need Hamlib's delays; 0 suits a fast line, "
                                          "rigctld's own rig or a simulator."),
                           this);
    DelayNote->setWordWrap(true);
    form->addRow(DelayNote);
    Threshold = new QSpinBox(this);
    Threshold->setRange(kSquelchMinDb, kSquelchMaxDb);
    Threshold->setSuffix(QStringLiteral(" dB"));
    Threshold->setToolTip(QStringLiteral("S-meter reading, relative to S9, that counts as a signal where the "
                                         "rig has no DCD (S9 = 0 dB, 6 dB an S unit)"));
    form->addRow(QStringLiteral("S-meter squelch:"), Threshold);
    SquelchSource = new QLabel(this);
    SquelchSource->setWordWrap(true);
    form->addRow(SquelchSource);
    layout->addLayout(form);
    auto *when = new QLabel(QStringLiteral("Changes take effect the next time Kelvara-847 starts."), this);
    layout->addWidget(when);

    connect(Search, &QLineEdit::textChanged, this, &RadioTab::filter);
    connect(Models, &QListWidget::currentRowChanged, this, &RadioTab::modelChosen);
    // The model already chosen, clicked again, is chosen as well.
    connect(Models, &QListWidget::itemClicked, this, &RadioTab::modelChosen);
    connect(Models, &QListWidget::itemActivated, this, &RadioTab::modelChosen);
    connect(Threshold, &QSpinBox::valueChanged, this, &RadioTab::modelChanged);
    // Comes last, as it needs the widgets above and, through modelChanged, gives the labels their
    // first text.
    setValues({});
}

// Hiding a row leaves the current row alone, so a chosen model stays chosen while the search hides
// it, and is scrolled to once it matches again.
void RadioTab::filter()
{
    for (int i = 0; i < Models->count(); ++i)
        Models->item(i)->setHidden(!matchesSearch(m_models[i], Search->text()));
    showChosenModel();
}

void RadioTab::showChosenModel()
{
    if (QListWidgetItem *item = Models->currentItem(); item && !item->isHidden())
        Models->scrollToItem(item, QAbstractItemView::PositionAtCenter);
}

void RadioTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once the list has laid out its items in its height.
    QMetaObject::invokeMethod(this, &RadioTab::showChosenModel, Qt::QueuedConnection);
}

// The m_loading test keeps setValues from changing the link: with a native link and a stored model
// 2, setCurrentRow sends currentRowChanged, which would otherwise check HamlibButton.
void RadioTab::modelChosen()
{
    // A model is a Hamlib rig: choosing one chooses the link too.
    if (!m_loading && chosenModel())
        HamlibButton->setChecked(true);
    modelChanged();
}

// Null while no row is current. The pointer is into m_models and stays the tab's own.
const RigModel *RadioTab::chosenModel() const
{
    const int row = Models->currentRow();
    return row >= 0 && row < m_models.size() ? &m_models[row] : nullptr;
}

// Also runs when the threshold changes, because the squelch text can quote it. Without a rig only
// the label, the hint and the squelch text are reset.
void RadioTab::modelChanged()
{
    const RigModel *rig = chosenModel();
    DeviceLabel->setText(deviceLabelText(rig));
    Device->lineEdit()->setPlaceholderText(deviceExample(rig));
    if (!rig) {
        SquelchSource->setText(QStringLiteral("Squelch: choose a rig"));
        return;
    }
    const auto refused = refusalFor(*rig);
    SquelchSource->setText(refused ? *refused : squelchSourceText(*rig, Threshold->value()));
    // These matter on a serial line only. Disabled boxes keep their values, and values() still
    // returns them.
    for (QWidget *w : std::initializer_list<QWidget *>{Speed, WriteDelay, PostWriteDelay, DelayNote})
        w->setEnabled(rig->serial);
    // Changes the text shown at -1, not the value: a rig with a 5 ms delay shows "Hamlib's default
    // (5 ms)", and values() still gives no delay.
    WriteDelay->setSpecialValueText(QStringLiteral("Hamlib's default (%1 ms)").arg(rig->writeDelayMs));
    PostWriteDelay->setSpecialValueText(QStringLiteral("Hamlib's default (%1 ms)").arg(rig->postWriteDelayMs));
}

void RadioTab::setValues(const RadioConf &radio)
{
    const QScopedValueRollback<bool> loading(m_loading, true);
    (radio.link == RadioConf::Link::Hamlib ? HamlibButton : NativeButton)->setChecked(true);
    for (int i = 0; i < m_models.size(); ++i)
        if (m_models[i].model == radio.hamlib.model)
            Models->setCurrentRow(i);
    Device->setCurrentText(radio.hamlib.device);
    const int speed = Speed->findData(radio.hamlib.speed);
    // findData gives -1 for a speed that is not in the list; that becomes row 0, Hamlib's default.
    Speed->setCurrentIndex(std::max(speed, 0));
    WriteDelay->setValue(radio.hamlib.writeDelayMs.value_or(kDefaultDelay));
    PostWriteDelay->setValue(radio.hamlib.postWriteDelayMs.value_or(kDefaultDelay));
    Threshold->setValue(radio.hamlib.squelchThresholdDb);
    // Called outright because setCurrentRow and setValue send no signal when nothing changes.
    modelChanged();
    showChosenModel();
}

// The Hamlib fields are filled in for either link, so choosing the native one does not drop them.
// With no rig chosen, the model keeps RadioConf's default.
RadioConf RadioTab::values() const
{
    RadioConf radio;
    radio.link = HamlibButton->isChecked() ? RadioConf::Link::Hamlib : RadioConf::Link::Native;
    if (const RigModel *rig = chosenModel())
        radio.hamlib.model = rig->model;
    radio.hamlib.device = Device->currentText().trimmed();
    radio.hamlib.speed = Speed->currentData().toInt();
    radio.hamlib.writeDelayMs = delayOf(WriteDelay);
    radio.hamlib.postWriteDelayMs = delayOf(PostWriteDelay);
    radio.hamlib.squelchThresholdDb = Threshold->value();
    return radio;
}

// The native link passes at once. For Hamlib the rig is checked before its device, since the
// wording about the device depends on the rig; the first failure gives the text.
std::optional<QString> RadioTab::refusal() const
{
    if (!HamlibButton->isChecked())
        return std::nullopt;
    const RigModel *rig = chosenModel();
    if (!rig)
        return QStringLiteral("Choose the rig's model");
    if (auto refused = refusalFor(*rig))
        return refused;
    // Trimmed as in values(), so a device of blanks counts as missing. Model 2 is tested first to
    // get rigctld's wording whatever its port type.
    if (Device->currentText().trimmed().isEmpty())
        return rig->model == 2 ? QStringLiteral("Give rigctld's address as host:port")
               : rig->network  ? QStringLiteral("Give the rig's address as host:port")
               : rig->serial   ? QStringLiteral("Give the rig's serial device")
                               : QStringLiteral("Give the rig's device");
    return std::nullopt;
}
