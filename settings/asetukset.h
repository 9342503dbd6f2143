// TSettings: the settings dialog. Its controls are where the settings live
// while the program runs; every close writes kelvara.ini from them and has
// the main window reload it. A close whose writing or reloading fails is
// refused and the dialog stays open.
#pragma once

#include <functional>

#include "platform/designedform.h"
#include "settings/settingsfile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class LineView;
class UpDown;

class TSettings : public designed::Dialog {
    Q_OBJECT
public:
    explicit TSettings(QWidget *parent = nullptr);

    SettingsValues values() const;
    void setValues(const SettingsValues &values);

    // The file this dialog writes, and the reload that follows (the main
    // window's haeasetukset).
    void setSettingsPath(const QString &path) { m_settingsPath = path; }
    void setReload(std::function<void()> reload) { m_reload = std::move(reload); }

    void FormClose();   // writes the file, then reloads; raises on failure
    void Button1Click();
    void UpDown1Click();

    void done(int result) override;

    QComboBox *ComboBox1;
    QLabel *Label1;
    QLabel *Label2;
    QComboBox *ComboBox2;
    QPushButton *Button1;
    QCheckBox *CheckBox1;
    QCheckBox *CheckBox2;
    QLabel *Label3;
    LineView *RichEdit1;
    QLineEdit *MaskEdit1;
    QLabel *Label4;
    UpDown *UpDown1;
    QLabel *Label5;

private:
    QString m_settingsPath = QString::fromLatin1(kSettingsFileName);
    std::function<void()> m_reload;
};
