/*
 * Parses request heads and drives one socket through its phases. In Reading, pump() gathers and
 * scans a head; in Answering, the handler owes a respond() or a handOver(), at once or later. The
 * reply then leads back to Reading, through Sending if a file has to be fed out, or to Gone. The
 * socket's readyRead and bytesWritten signals push this along and renew the progress time. Both
 * ways out, handOver() and finish(), share one flag, so closed() is emitted once.
 */
#include "web/httpconnection.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace web {

namespace {

QByteArray reasonOf(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A status not listed still gets a phrase; clients go by the number.
    default: return "Status";
    }
}

// The characters HTTP allows in a method or a header name. Blanks, colons and control characters
// are not among them, and the plain ranges do not depend on the locale.
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

} // namespace

qint64 monotonicMs()
{
    // Started by the first call and shared from then on, so values compare only within one run.
    // Zero is a possible reading, which is why an unset time is kept as -1.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QByteArray HttpRequest::value(const QByteArray &name) const
{
    // Only the name asked for is lowered: scanHead() stores its names in lower case, and a request
    // built by hand must do the same. A header sent empty looks like one not sent.
    const QByteArray lower = name.toLower();
    for (const auto &[n, v] : headers)
        if (n == lower)
            return v;
    return {};
}

QList<QByteArray> HttpRequest::values(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    QList<QByteArray> out;
    for (const auto &[n, v] : headers)
        if (n == lower)
            out.append(v);
    return out;
}

bool HttpRequest::keepAlive() const
{
    // The header is a comma list, so "Keep-Alive, Upgrade" gives the two tokens keep-alive and
    // upgrade once lowered and trimmed.
    const QList<QByteArray> tokens = value("connection").toLower().split(',');
    const auto has = [&](const QByteArray &t) {
        return std::any_of(tokens.begin(), tokens.end(), [&](const QByteArray &x) { return x.trimmed() == t; });
    };
    // HTTP/1.1 stays open unless told to close, while 1.0 closes unless asked to stay.
    return minorVersion >= 1 ? !has("close") : has("keep-alive");
}

bool HttpRequest::hasBody() const
{
    // A length other than "0", even one that is no number, counts as a body. The price is small:
    // pump() then closes after the answer.
    const QByteArray length = value("content-length");
    return (!length.isEmpty() && length != "0") || !value("transfer-encoding").isEmpty();
}

bool HttpRequest::isWebSocketUpgrade() const
{
    return value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

HeadScan scanHead(const QByteArray &bytes, qsizetype most)
{
    HeadScan scan;
    // The search runs from the first byte, so the four bytes of the blank line must lie within
    // most as well. With most at 16384, an end found at 16380 still fits and one at 16381 is too
    // large. Without an end, most bytes already rule out a head that fits.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0 || end + 4 > most) {
        // Blank lines before a request are allowed, and skipped.
        scan.result = bytes.size() >= most ? HeadScan::Result::TooLarge : HeadScan::Result::Incomplete;
        return scan;
    }
    // Counted from the start of bytes, skipped blank lines included, so the caller can remove
    // exactly this much.
    scan.length = end + 4;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    qsizetype first = 0;
    while (first < lines.size() && (lines[first] == "\r" || lines[first].isEmpty()))
        ++first;
    const auto malformed = [&scan] {
        scan.result = HeadScan::Result::Malformed;
        return scan;
    };
    if (first >= lines.size())
        return malformed();
    // The cut at end took the last line's CR with it, so that line alone is exempt. In "GET /
    // HTTP/1.1", CRLF, "Host: a" the first line must still end in CR and the second has none.
    for (qsizetype i = first; i < lines.size(); ++i)
        if (i + 1 < lines.size() && !lines[i].endsWith('\r'))
            return malformed(); // a bare LF
    const QList<QByteArray> parts = lines[first].chopped(lines[first].endsWith('\r') ? 1 : 0).split(' ');
    // Exactly one blank between the parts: two in a row make an empty fourth part. The target has
    // to be a path, so a full URL or a lone asterisk is refused.
    if (parts.size() != 3 || parts[0].isEmpty() || !std::all_of(parts[0].begin(), parts[0].end(), isTokenChar)
        || !parts[1].startsWith('/') || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return malformed();
    HttpRequest &r = scan.request;
    r.method = parts[0];
    // Only the two versions checked above get here, so the last character is 1 or 0.
    r.minorVersion = parts[2].back() - '0';
    r.url = QUrl::fromEncoded(parts[1], QUrl::StrictMode);
    if (!r.url.isValid())
        return malformed();
    for (qsizetype i = first + 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no blank before the colon.
        if (colon <= 0 || !std::all_of(line.begin(), line.begin() + colon, isTokenChar))
            return malformed();
        // Cut at the first colon only: "Host: a:80" becomes host and a:80.
        r.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
    }
    scan.result = HeadScan::Result::Complete;
    return scan;
}

HttpConnection::HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(std::move(handler)), m_peer(socket->peerAddress()),
      m_progressMs(monotonicMs())
{
    // The socket now dies with this object, unless handOver() takes the parent away again.
    socket->setParent(this);
    // Qt reads no more than this ahead of us: a head and a little.
    socket->setReadBufferSize(kHeadMost + 4096);
    connect(socket, &QIODevice::readyRead, this, [this] {
        m_progressMs = monotonicMs();
        pump();
    });
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        m_progressMs = monotonicMs();
        // Room in the socket's buffer means one of two things: more of the file can go, or a
        // pump() that had stopped at the backlog limit can go on. Without the second, a request
        // already read could wait forever.
        if (m_phase == Phase::Sending)
            feedFile();
        else if (m_phase == Phase::Reading && backlog() <= kWriteBacklog)
            pump();
    });
    connect(socket, &QAbstractSocket::disconnected, this, &HttpConnection::finish);
    // Bytes that came before the connects above raise no new signal, so one look is needed anyway.
    // Doing it from the event loop lets the creator connect to closed() before the handler can
    // run.
    QTimer::singleShot(0, this, &HttpConnection::pump);
}

HttpConnection::~HttpConnection() = default;

qint64 HttpConnection::backlog() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

qint64 HttpConnection::readAhead() const
{
    return m_in.size() + (m_socket ? m_socket->bytesAvailable() : 0);
}

void HttpConnection::pump()
{
    // Cleared before the early return, so that a later reply can queue a pump again.
    m_pumpQueued = false;
    if (m_phase != Phase::Reading || !m_socket || backlog() > kWriteBacklog)
        return;
    // What came in behind the previous head may already be a whole request, so m_in is scanned
    // before the socket is read.
    HeadScan scan = scanHead(m_in, kHeadMost);
    if (scan.result == HeadScan::Result::Incomplete) {
        // No more than one head is held here: the rest waits in the socket.
        if (m_in.isEmpty() && !m_socket->isTransactionStarted()) {
            // Begun only while m_in is empty, so that a rollback gives back exactly what m_in
            // holds, from its first byte. A head that starts in the previous read's leftovers has
            // no such beginning, and m_fromStart stays false for it.
            m_socket->startTransaction();
            m_fromStart = true;
        }
        // Copied, not shared: the read's buffer is a whole head's size.
        const QByteArray chunk = m_socket->read(kHeadMost + 1 - m_in.size()); // also lets Qt read on
        m_in.append(chunk.constData(), chunk.size());
        if (m_in.isEmpty())
            return;
        scan = scanHead(m_in, kHeadMost);
    }
    // Set by a head's first bytes and not moved by later ones, so a client that sends byte by byte
    // gains no time.
    if (m_headSinceMs < 0)
        m_headSinceMs = monotonicMs();
    switch (scan.result) {
    case HeadScan::Result::Incomplete:
        return;
    case HeadScan::Result::TooLarge:
        answerAndClose(413, "request too large\n");
        return;
    case HeadScan::Result::Malformed:
        answerAndClose(400, "request: not HTTP/1.1\n");
        return;
    case HeadScan::Result::Complete:
        break;
    }
    scan.request.peer = m_peer;
    // Starts out as the peer; the handler gets the request by reference and can put another
    // address here.
    scan.request.client = m_peer;
    // Set before the handler is called, because it may answer from inside the call and respond()
    // does nothing in another phase.
    m_phase = Phase::Answering;
    m_headSinceMs = -1;
    // A body is not read, and an upgrade refused is not followed.
    m_closeAfter = !scan.request.keepAlive() || scan.request.hasBody() || scan.request.isWebSocketUpgrade();
    if (scan.request.isWebSocketUpgrade()) {
        m_unreadHead = scan.length; // left in the socket, for whoever takes it
    } else {
        // Commits the read: the socket forgets these bytes, and whatever followed the head lives
        // on only in m_in.
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        m_fromStart = false;
        m_in.remove(0, scan.length);
        if (m_in.isEmpty())
            m_in = QByteArray(); // an idle connection keeps no buffer
    }
    // Comes last, as the handler may have answered or given the socket away by the time it
    // returns.
    m_handler(this, scan.request);
}

QTcpSocket *HttpConnection::handOver()
{
    if (m_phase != Phase::Answering || !m_socket || !m_fromStart || !m_socket->isTransactionStarted())
        return nullptr;
    QTcpSocket *socket = m_socket;
    // Makes the socket give out the head again, with all that was read after it, as if nothing had
    // been read.
    socket->rollbackTransaction();
    socket->disconnect(this);
    socket->setReadBufferSize(kHandedOverReadAhead);
    // The caller owns the socket from here on; deleting this object no longer touches it.
    socket->setParent(nullptr);
    m_socket = nullptr;
    m_phase = Phase::Gone;
    // Set before the signal, so a finish() called from a slot does nothing.
    m_closedSaid = true;
    emit closed();
    return socket;
}

void HttpConnection::respond(const WebReply &reply, const QList<std::pair<QByteArray, QByteArray>> &common, bool close)
{
    // An answer that comes after the client left, or a second one to the same request, is dropped
    // here.
    if (m_phase != Phase::Answering || !m_socket)
        return;
    if (m_socket->isTransactionStarted()) // an upgrade refused
        m_socket->commitTransaction();
    // The head was left in m_in for a possible handover. For an ordinary request m_unreadHead is 0
    // and nothing is removed.
    m_in.remove(0, m_unreadHead);
    m_unreadHead = 0;
    writeReply(reply, common, m_closeAfter || close);
}

void HttpConnection::writeReply(const WebReply &reply, const QList<std::pair<QByteArray, QByteArray>> &common,
                                bool close)
{
    const qint64 length = reply.file ? reply.fileLength : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
    head += "Content-Type: " + reply.mime + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    // A reply's own header of a name wins over the common one.
    const auto own = [&reply](const QByteArray &name) {
        return std::any_of(reply.headers.begin(), reply.headers.end(),
                           [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    };
    for (const auto &[name, value] : common)
        if (!own(name))
            head += name + ": " + value + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    m_closeAfter = close;
    m_progressMs = monotonicMs();
    // A file reply of length 0 has nothing to feed and goes out like a body.
    if (reply.file && length > 0) {
        m_socket->write(head);
        // Shares ownership, so the open file outlives the reply while its bytes are on their way.
        m_file = reply.file;
        m_filePos = reply.fileFirst;
        m_fileLeft = length;
        m_phase = Phase::Sending;
        feedFile();
        return;
    }
    m_socket->write(head + reply.body);
    if (close) {
        // Keeps pump() from reading on while the last bytes drain. The socket's disconnected
        // signal then brings finish() and closed().
        m_phase = Phase::Gone;
        m_socket->disconnectFromHost(); // once the answer is out
        return;
    }
    m_phase = Phase::Reading;
    // The next request waits for a turn of the event loop, after the other
    // connections' events: one client's pipeline does not hold the loop.
    if (!m_pumpQueued) {
        m_pumpQueued = true;
        QMetaObject::invokeMethod(this, &HttpConnection::pump, Qt::QueuedConnection);
    }
}

void HttpConnection::feedFile()
{
    // Tops the socket up whenever less than a chunk waits there, so less than two chunks (128 KiB)
    // of a clip are in memory, however long it is. A length of 150000 goes out as 65536, 65536 and
    // 18928 bytes.
    while (m_fileLeft > 0 && m_socket && m_socket->bytesToWrite() < kFileChunk) {
        QByteArray chunk(std::min(m_fileLeft, kFileChunk), Qt::Uninitialized);
        ssize_t n;
        do {
            // Reads at a position of its own and leaves the descriptor's offset alone, so replies
            // that share one open file do not disturb each other.
            n = ::pread(m_file->fd, chunk.data(), size_t(chunk.size()), off_t(m_filePos));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // The file shrank or cannot be read: the length said cannot be kept.
            abort();
            return;
        }
        // A short read is fine: only the bytes received are sent and counted, and the loop asks
        // for the rest.
        chunk.truncate(n);
        m_socket->write(chunk);
        m_filePos += n;
        m_fileLeft -= n;
    }
    // The rest waits for the next bytesWritten signal.
    if (m_fileLeft > 0 || !m_socket)
        return;
    m_file.reset();
    if (m_closeAfter) {
        m_phase = Phase::Gone;
        m_socket->disconnectFromHost();
        return;
    }
    m_phase = Phase::Reading;
    pump();
}

void HttpConnection::answerAndClose(int status, const QByteArray &text)
{
    if (!m_socket)
        return;
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    // Whatever else the client had sent is dropped, since the connection ends with this answer.
    m_in.clear();
    m_headSinceMs = -1;
    m_phase = Phase::Answering;
    writeReply({status, "text/plain; charset=utf-8", text, {}}, {}, true);
}

void HttpConnection::timeOut()
{
    // Only here is no reply owed or under way. In the other phases a 408 could land in the middle
    // of an answer, so the connection is just cut.
    if (m_phase == Phase::Reading)
        answerAndClose(408, "request: not whole in time\n");
    else
        abort();
}

void HttpConnection::abort()
{
    if (m_socket)
        m_socket->abort();
    // The socket's own signal may already have run finish(); the second call then returns at its
    // flag.
    finish();
}

void HttpConnection::finish()
{
    if (m_closedSaid)
        return;
    m_closedSaid = true;
    m_phase = Phase::Gone;
    m_file.reset();
    if (m_socket) {
        // Cut off first, so that the abort below cannot call back into this object.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    emit closed();
}

} // namespace web
