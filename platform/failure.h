// The program's failure types and the application's default failure report.
// Every handler entered from Qt runs through guard() or a RepeatGuard, so no
// exception crosses the event loop.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>

// Base of every failure the program reports in an error box.
class EFailure : public std::exception {
public:
    explicit EFailure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// Text-file failures; code is the run-time I/O code (2, 3, 4, 5, 101...) or errno.
class EInOutError : public EFailure {
public:
    EInOutError(int code, QString message) : EFailure(std::move(message)), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// Text-to-integer conversion failure.
class EConvertError : public EFailure {
public:
    using EFailure::EFailure;
};

// A failure's text as reported: a full stop added when its last character
// sorts after ".".
QString failureText(const QString &message);

// The windows' default report (failurebox.cpp, not in kelvara_listen): the
// text in an error box; and a handler run so that its failure is reported.
void reportFailure(const QString &message);
void guard(const std::function<void()> &handler);

// For handlers that fire on their own (timer ticks, receive events) and share
// one cause, such as a serial port that has gone: the first failure is
// reported, later ones are not until a call succeeds again.
class RepeatGuard {
public:
    using Report = std::function<void(const QString &message)>;
    // report shows the failure; by default the error box, at once.
    void run(const std::function<void()> &handler, const Report &report = reportFailure);

private:
    bool m_reported = false;
};
