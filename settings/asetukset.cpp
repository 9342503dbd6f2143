/*
 * Builds the settings dialog in code and carries its contents to and from a SettingsValues.
 * Nothing is saved while the user edits: closing runs done(), which has FormClose() write the
 * whole file and then call the reload hook. If that raises an EFailure, the dialog stays open with
 * what was entered.
 */
#include "settings/asetukset.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

#include "platform/designedform.h"
#include "platform/failure.h"
#include "platform/lineview.h"
#include "platform/serialdevices.h"
#include "platform/textfile.h"
#include "settings/updown.h"

namespace {

QLabel *label(QWidget *parent, const QString &text, int x, int y, int w, int h)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    designed::growToText(l);
    return l;
}

QComboBox *comboBox(QWidget *parent, const QStringList &items, int x, int y)
{
    auto *c = new QComboBox(parent);
    c->setEditable(true);
    // Enter in the edit field would otherwise add the typed text to the list of choices.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->addItems(items);
    // Adding items to an empty box selects the first one; clearing the text shows no choice until
    // setValues() fills it in.
    c->setEditText(QString());
    c->setGeometry(x, y, 145, 21);
    return c;
}

// The skip list as typed, one entry per row shown. Unlike toPlainText() this
// keeps a no-break space as it is.
QStringList skipListLines(const LineView *edit)
{
    // The raw text marks block ends and soft line breaks with Unicode separators, not with
    // newlines, so both are turned into newlines before the split. An empty document gives one
    // empty entry, not an empty list.
    QString text = edit->document()->toRawText();
    for (QChar &c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    return text.split(QLatin1Char('\n'));
}

} // namespace

TSettings::TSettings(QWidget *parent) : designed::Dialog(parent)
{
    designed::setUpDialog(this, QStringLiteral("Settings"), QStringLiteral("Settings"), Qt::WindowMinMaxButtonsHint, {350, 253}, {273, 364});

    ComboBox1 = comboBox(this, portChoices(), 8, 24);
    Label1 = label(this, QStringLiteral("Cat communications port"), 8, 8, 116, 13);
    Label2 = label(this, QStringLiteral("Cat communications speed"), 8, 56, 127, 13);
    ComboBox2 = comboBox(this, {QStringLiteral("4800"), QStringLiteral("57600"), QStringLiteral("9600")}, 8, 72);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(8, 304, 75, 25);
    // Keeps Enter in another field from pressing OK, which would close the dialog and save.
    Button1->setAutoDefault(false);
    CheckBox1 = new QCheckBox(QStringLiteral("Beep on every BUSY"), this);
    CheckBox1->setGeometry(8, 104, 145, 17);
    CheckBox2 = new QCheckBox(QStringLiteral("CAT on when launching program"), this);
    CheckBox2->setGeometry(8, 128, 185, 17);
    Label3 = label(this, QStringLiteral("Skip list"), 8, 152, 36, 13);
    RichEdit1 = new LineView(this);
    RichEdit1->setGeometry(8, 168, 193, 73);
    // Tab moves on to the next field, so it cannot be typed into a skip list entry.
    RichEdit1->setTabChangesFocus(true);
    RichEdit1->setUndoRedoEnabled(true);
    RichEdit1->setToolTip(
        QStringLiteral("List unwanted frequencies here one per row. They will not be logged when scanning."));
    MaskEdit1 = new QLineEdit(this);
    // The user changes the seconds only through UpDown1, whose range of 0 to 59 therefore bounds
    // what can be entered here.
    MaskEdit1->setReadOnly(true);
    MaskEdit1->setGeometry(32, 264, 19, 21);
    MaskEdit1->setTextMargins(0, 0, 0, 0);
    Label4 = label(this, QStringLiteral("Skip signals shorter than"), 8, 248, 115, 13);
    UpDown1 = new UpDown(this);
    UpDown1->setRange(0, 59);
    UpDown1->setPosition(1);
    UpDown1->setGeometry(8, 264, 16, 24);
    Label5 = label(this, QStringLiteral("Seconds"), 56, 268, 42, 13);

    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, Button1);
    setTabOrder(Button1, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, RichEdit1);
    setTabOrder(RichEdit1, MaskEdit1);

    connect(Button1, &QPushButton::clicked, this, &TSettings::Button1Click);
    connect(UpDown1, &UpDown::clicked, this, &TSettings::UpDown1Click);
}

SettingsValues TSettings::values() const
{
    SettingsValues v;
    v.port = ComboBox1->currentText();
    v.speed = ComboBox2->currentText();
    v.beep = CheckBox1->isChecked();
    v.catOn = CheckBox2->isChecked();
    // The number and its shown text travel as two separate values; setValues() likewise puts back
    // each from its own field and does not derive one from the other.
    v.skipSeconds = UpDown1->position();
    v.skipSecondsText = MaskEdit1->text();
    v.skipList = skipListLines(RichEdit1);
    return v;
}

void TSettings::setValues(const SettingsValues &v)
{
    ComboBox1->setEditText(v.port);
    ComboBox2->setEditText(v.speed);
    CheckBox1->setChecked(v.beep);
    CheckBox2->setChecked(v.catOn);
    UpDown1->setPosition(v.skipSeconds);
    MaskEdit1->setText(v.skipSecondsText);
    // Setting the text again would drop the undo history and move the cursor, so an unchanged list
    // is left alone.
    if (skipListLines(RichEdit1) != v.skipList)
        RichEdit1->setPlainText(v.skipList.join(QLatin1Char('\n')));
}

void TSettings::FormClose()
{
    // The file is replaced before the hook runs, so a hook that reads it finds the new values. A
    // throw here skips the hook.
    replaceFile(m_settingsPath, settingsFileContent(values()));
    if (m_reload)
        m_reload();
}

void TSettings::Button1Click()
{
    // Closing a visible dialog leads through reject() to done(), so the saving is left to that one
    // place.
    close();
}

void TSettings::UpDown1Click()
{
    MaskEdit1->setText(QString::number(UpDown1->position()));
}

void TSettings::done(int result)
{
    // Every way of closing (OK, the close box, Alt+F4) comes here.
    try {
        FormClose();
    } catch (const EFailure &e) {
        reportFailure(e.message());
        // Returning without QDialog::done() keeps the dialog open, so the user can correct the
        // cause and close again.
        return;
    }
    QDialog::done(result);
}
