/*
 * Decides who may ask and how often: it reads the address to listen on, compares tokens,
 * recognises loopback host names, limits requests by client address and finds the client behind
 * listed proxies. The functions keep no state between calls; only RateLimiter does, in one bucket
 * for each address. TrustedProxies is filled once by parse() and then only read.
 */
#include "web/webaccess.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace web {

// Group 2 is an address in brackets, group 3 a bare one, which may hold no colon: [::1]:8080 gives
// ::1 and 8080, while ::1:8080 is refused as ambiguous. Port 0 is let through. On failure error is
// set and nothing returned.
std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error)
{
    static const QRegularExpression form(QStringLiteral(R"(^(\[([0-9A-Fa-f:.]+)\]|([^:\[\]]+)):([0-9]{1,5})$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) {
        *error = QStringLiteral("not ADDRESS:PORT");
        return std::nullopt;
    }
    const QString name = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
    const int port = m.captured(4).toInt();
    if (port > 65535) {
        *error = QStringLiteral("no port 0 to 65535");
        return std::nullopt;
    }
    ListenAddress out;
    out.port = quint16(port);
    if (name.compare(u"localhost", Qt::CaseInsensitive) == 0)
        out.host = QHostAddress(QHostAddress::LocalHost);
    else if (!out.host.setAddress(name)) {
        *error = QStringLiteral("no IP address: ") + name;
        return std::nullopt;
    }
    return out;
}

// Hashing makes both sides 32 bytes whatever their length, and the loop runs through all of them,
// so the time taken doesn't tell how much of a token was right. An empty expected token matches
// nothing, not even an empty one.
bool tokenMatches(const QByteArray &given, const QByteArray &expected)
{
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0 && !expected.isEmpty();
}

QByteArray requestToken(const QByteArray &authorization, const QString &queryToken)
{
    const QByteArray value = authorization.trimmed();
    // Seven is the length of "bearer " with its space. "Bearer abc" gives abc and wins over the
    // query's token; "Bearer " alone is trimmed to six characters, so the query's token is used.
    if (value.size() > 7 && value.first(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        return value.sliced(7).trimmed();
    return queryToken.toUtf8();
}

// The pattern is anchored at both ends, so localhost:8080 passes but a longer name that merely
// begins with localhost does not; an empty host fails.
bool hostIsLoopbackName(const QByteArray &host)
{
    static const QRegularExpression form(QStringLiteral(R"(^(127\.0\.0\.1|localhost|\[::1\])(:[0-9]{1,5})?$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    return form.match(QString::fromLatin1(host.trimmed())).hasMatch();
}

// A bucket holds two seconds' worth of requests and starts full. At 5 a second that is 10 at once;
// the eleventh is refused, and 200 ms later one more passes.
bool RateLimiter::allow(const QHostAddress &client, qint64 nowMs)
{
    const double burst = 2.0 * m_perSecond;
    if (m_buckets.size() >= kForgetAfter)
        forgetFull(nowMs);
    const QString key = client.toString();
    auto it = m_buckets.find(key);
    if (it == m_buckets.end())
        it = m_buckets.insert(key, Bucket{burst, nowMs});
    Bucket &b = *it;
    // A clock reading earlier than the last adds nothing rather than taking tokens away. The time
    // is stored even on a refusal, since the tokens up to it have already been added.
    b.tokens = std::min(burst, b.tokens + double(std::max<qint64>(0, nowMs - b.atMs)) * m_perSecond / 1000.0);
    b.atMs = nowMs;
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

// An address whose bucket has filled again is as good as new.
void RateLimiter::forgetFull(qint64 nowMs)
{
    const double burst = 2.0 * m_perSecond;
    m_buckets.removeIf([&](const auto &entry) {
        const Bucket &b = entry.value();
        return b.tokens + double(nowMs - b.atMs) * m_perSecond / 1000.0 >= burst;
    });
}

namespace {

// An IPv4 address written as IPv6 (::ffff:10.0.0.1) is that IPv4 address.
QHostAddress plain(const QHostAddress &a)
{
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : a;
}

} // namespace

// A lone address becomes a range of its full length, 32 or 128 bits, so contains() has one kind of
// entry to test. Unreadable items go to bad and the rest still count.
TrustedProxies TrustedProxies::parse(const QStringList &items, QStringList *bad)
{
    TrustedProxies out;
    for (const QString &item : items) {
        const QString text = item.trimmed();
        if (text.contains(u'/')) {
            const auto range = QHostAddress::parseSubnet(text);
            if (range.second >= 0 && !range.first.isNull()) {
                out.m_ranges.append(range);
                continue;
            }
        } else if (QHostAddress a; a.setAddress(text)) {
            a = plain(a);
            out.m_ranges.append({a, a.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32});
            continue;
        }
        bad->append(text);
    }
    return out;
}

bool TrustedProxies::contains(const QHostAddress &address) const
{
    const QHostAddress a = plain(address);
    return std::any_of(m_ranges.begin(), m_ranges.end(), [&](const auto &r) { return a.isInSubnet(r.first, r.second); });
}

QHostAddress TrustedProxies::clientOf(const QHostAddress &peer, const QList<QByteArray> &forwardedFor) const
{
    QHostAddress current = plain(peer);
    if (!contains(current))
        return current;
    QList<QByteArray> hops;
    for (const QByteArray &header : forwardedFor)
        hops += header.split(',');
    for (auto it = hops.crbegin(); it != hops.crend(); ++it) {
        QHostAddress hop;
        // Past an unreadable hop nothing further left can be relied on, so the last listed address
        // reached stands as the client.
        if (!hop.setAddress(QString::fromLatin1(it->trimmed())))
            return current;
        hop = plain(hop);
        if (!contains(hop))
            return hop;
        current = hop;
    }
    return current;
}

} // namespace web
