/*
 * Builds the form for the audio settings and carries an AudioConf into its boxes and back out.
 * setValues fills the widgets, values reads them into a new AudioConf, and refusal tells whether
 * the device name can be kept. values does no checking of its own, so a caller has to ask refusal
 * before keeping the result. The widgets are the only state: nothing is stored beside them.
 */
#include "station/audiotab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace {

// The range set here also limits setValue later: a value outside it is moved to the nearer end,
// not refused.
QSpinBox *spinBox(QWidget *parent, int min, int max, int step, const QString &suffix)
{
    auto *box = new QSpinBox(parent);
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setGroupSeparatorShown(false);
    return box;
}

// The limits have no upper bound in kelvara.conf; the box must hold any
// value the file may give, so that OK writes back what was there.
constexpr int kNoUpperBound = std::numeric_limits<int>::max();

} // namespace

AudioTab::AudioTab(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    Record = new QCheckBox(QStringLiteral("Record every period"), this);
    layout->addWidget(Record);
    Where = new QLabel(QStringLiteral("One Ogg Opus file per transmission, in recordings/ of the folder Kelvara-847 starts in; "
                                      "History plays them."),
                       this);
    Where->setWordWrap(true);
    layout->addWidget(Where);

    auto *form = new QFormLayout;
    Device = new QComboBox(this);
    // Editing must be on for setCurrentText in setValues to show a name that is not in the list;
    // without it only the listed names could be set.
    Device->setEditable(true);
    // The usual names; any ALSA PCM name may be typed.
    Device->addItems({QStringLiteral("default"), QStringLiteral("pulse")});
    Device->setToolTip(QStringLiteral("The ALSA PCM that hears the radio's audio: default, pulse, plughw:1,0, "
                                      "or a name of ~/.asoundrc"));
    form->addRow(QStringLiteral("Capture device (ALSA):"), Device);
    // The step only guides the arrows: a rate between two steps can still be typed.
    Rate = spinBox(this, AudioConf::kRateMin, AudioConf::kRateMax, 8000, QStringLiteral(" Hz"));
    Rate->setToolTip(QStringLiteral("Mono; 16000 Hz holds all a voice channel carries"));
    form->addRow(QStringLiteral("Sample rate:"), Rate);
    Preroll = spinBox(this, 0, AudioConf::kPrerollMaxMs, 100, QStringLiteral(" ms"));
    Preroll->setToolTip(QStringLiteral("Kept from before the signal was seen, so the first words are whole"));
    form->addRow(QStringLiteral("Before the opening:"), Preroll);
    Hang = spinBox(this, 0, AudioConf::kHangMaxMs, 100, QStringLiteral(" ms"));
    Hang->setToolTip(QStringLiteral("Kept after the signal ends; a signal back on the same frequency within "
                                    "this time goes on in the same recording"));
    form->addRow(QStringLiteral("After the end:"), Hang);
    KeepDays = spinBox(this, 0, kNoUpperBound, 1, QStringLiteral(" days"));
    // Qt shows the special text at the box's minimum, here 0, so 0 reads "however old". Raising
    // the minimum would move that text onto a real number of days; the size box below works the
    // same way.
    KeepDays->setSpecialValueText(QStringLiteral("however old"));
    form->addRow(QStringLiteral("Keep recordings for:"), KeepDays);
    KeepMb = spinBox(this, 0, kNoUpperBound, 100, QStringLiteral(" MB"));
    KeepMb->setSpecialValueText(QStringLiteral("no limit"));
    KeepMb->setToolTip(QStringLiteral("Past this size the oldest recordings are deleted first"));
    form->addRow(QStringLiteral("Keep at most:"), KeepMb);
    layout->addLayout(form);
    KeepNotLogged = new QCheckBox(QStringLiteral("Keep recordings of periods not logged (too short, on the skip list)"), this);
    layout->addWidget(KeepNotLogged);
    layout->addStretch(1);
    auto *when = new QLabel(QStringLiteral("Changes take effect the next time Kelvara-847 starts."), this);
    layout->addWidget(when);

    // Starts from a default AudioConf, so values() gives a full set even before the caller has set
    // one.
    setValues({});
}

void AudioTab::setValues(const AudioConf &audio)
{
    Record->setChecked(audio.record);
    Device->setCurrentText(audio.device);
    Rate->setValue(audio.rate);
    Preroll->setValue(audio.prerollMs);
    Hang->setValue(audio.hangMs);
    KeepDays->setValue(audio.keepDays);
    KeepMb->setValue(audio.keepMb);
    KeepNotLogged->setChecked(audio.keepNotLogged);
}

AudioConf AudioTab::values() const
{
    AudioConf audio;
    audio.record = Record->isChecked();
    // Trimmed as in refusal, so the name that was checked is the name handed out.
    audio.device = Device->currentText().trimmed();
    audio.rate = Rate->value();
    audio.prerollMs = Preroll->value();
    audio.hangMs = Hang->value();
    audio.keepDays = KeepDays->value();
    audio.keepMb = KeepMb->value();
    audio.keepNotLogged = KeepNotLogged->isChecked();
    return audio;
}

std::optional<QString> AudioTab::refusal() const
{
    // A name of spaces alone counts as empty. Whether ALSA knows the device is not tested here;
    // the number boxes need no check, as their ranges hold them.
    if (Device->currentText().trimmed().isEmpty())
        return QStringLiteral("Give the capture device's ALSA name (default, if unsure)");
    return std::nullopt;
}
