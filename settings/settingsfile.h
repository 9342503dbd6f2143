// The format of kelvara.ini: splitting its bytes into lines, what the loader
// takes from each line, and the lines the writer produces. Pure functions;
// the dialog's controls hold the values in between.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

inline constexpr char kSettingsFileName[] = "kelvara.ini";

// What the settings dialog's controls hold.
struct SettingsValues {
    QString port;         // ComboBox1
    QString speed;        // ComboBox2
    bool beep = false;    // CheckBox1
    bool catOn = false;   // CheckBox2
    int skipSeconds = 1;  // UpDown1
    QString skipSecondsText; // MaskEdit1
    QStringList skipList{QString()}; // RichEdit1

    bool operator==(const SettingsValues &) const = default;
};

// Lines end at CR, CR LF or LF; a Ctrl+Z ends the file; a last line without
// a line end still counts. The file is bytes: settingsFileContent gives back
// every byte of the lines read, also those outside ASCII.
QStringList splitSettingsLines(const QByteArray &bytes);

// The skip list's lines up to the first empty one, joined without separators.
QString joinSkipList(const QStringList &skipList);

struct SettingsLoad {
    SettingsValues values;
    QString skipText;
    // Set when the skip seconds could not be converted: the load stopped at
    // that line with what earlier lines set.
    std::optional<QString> conversionError;
};

// Applies the file's lines to the current values. clampSkipSeconds: the
// up-down control already holds its range 0..59 (it has been shown).
SettingsLoad loadSettings(const QStringList &lines, const SettingsValues &current,
                          const QString &currentSkipText, bool clampSkipSeconds);

// The file as the settings dialog writes it, CR LF after every line.
QByteArray settingsFileContent(const SettingsValues &values);
