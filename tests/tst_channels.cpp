// The channel list on its own: naming a frequency (the edges of the
// tolerance, ties, overlaps, no frequency, 851 MHz and 1296 MHz), reading
// CHIRP's, Gqrx's and our own files as those programs write them with the
// faults of each named by line, writing them back, what an import plans,
// and the list in a real kelvara.db (schema 3, upgraded from 2 in place,
// and the stamp that lets an older reader read a newer file).
#include <QtTest>

#include <QRandomGenerator>
#include <QSqlQuery>

#include <set>

#include "journal/channelfile.h"
#include "journal/channelimport.h"
#include "journal/channels.h"
#include "journal/journalsource.h"
#include "journal/schema.h"
#include "support/journalfiles.h"

using channels::Channel;

namespace {

// Leaving out the tolerance gives a channel with none of its own, which is not the same as 0: with
// none, the matcher falls back to 5,000 Hz, while 0 accepts only the exact frequency.
Channel channel(qint64 hz, const QString &name, std::optional<qint64> tolerance = std::nullopt, bool deleted = false)
{
    Channel c;
    c.frequencyHz = hz;
    c.name = name;
    c.toleranceHz = tolerance;
    c.deleted = deleted;
    return c;
}

// The list the matching table names against.
std::vector<Channel> matchingList()
{
    // The spacing sets up the cases. 145.200 and 145.210 MHz are 10 kHz apart, so their default 5
    // kHz bands touch at exactly 145.205. Marine 16 reaches from 156.775 to 156.825 MHz, and
    // Narrow sits on its upper edge, covering 156.824 to 156.826. Moving one entry shifts the
    // expected answers of its neighbours.
    return {
        channel(145'200'000, QStringLiteral("Repeater")),
        channel(145'210'000, QStringLiteral("Ten up")),
        channel(156'800'000, QStringLiteral("Marine 16"), 25'000),
        channel(156'825'000, QStringLiteral("Narrow"), 1'000),
        channel(162'000'000, QStringLiteral("Gone"), std::nullopt, true),
        channel(430'000'000, QStringLiteral("Exact"), 0),
        channel(851'012'500, QStringLiteral("Trunk")),
        channel(1'296'500'000, QStringLiteral("23cm")),
    };
}

// One row of a read file: frequency|name|tag|note|skip|tone.
QStringList described(const channels::ChannelFile &file)
{
    // Each row starts with the line number the reader recorded, so a comparison also checks how
    // lines are counted. Watch and tolerance are not part of the row; ownColumnsRead() checks
    // those.
    QStringList out;
    for (const channels::ReadChannel &r : file.channels) {
        const Channel &c = r.channel;
        // The five texts go in through a single arg() call, which fills %3 to %7 in one pass.
        // Chained calls would replace a percent sequence that happened to be inside a name or
        // note.
        out.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                       .arg(r.line)
                       .arg(c.frequencyHz)
                       .arg(c.name, c.tag, c.note, c.skip ? QStringLiteral("S") : QString(), c.tone));
    }
    return out;
}

// Goes through faultLine(), so the tests pin the wording and the line number of a message
// together. Rewording a fault means changing the expected texts below.
QStringList faultsOf(const channels::ChannelFile &file)
{
    QStringList out;
    for (const channels::FileFault &f : file.faults)
        out.append(channels::faultLine(f));
    return out;
}

// 18 columns; the "cut short" fault in reading_data() quotes that count.
const QByteArray kChirpOldHeader = "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,"
                                   "DtcsPolarity,Mode,TStep,Skip,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\r\n";
// 21 columns: the older header plus RxDtcsCode, CrossMode and Power. writtenBytes() expects this
// one from writeChirp(), while the reader has to accept both.
const QByteArray kChirpHeader = "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,"
                                "DtcsPolarity,RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,"
                                "RPT2CALL,DVCODE\r\n";

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot named x_data()
// supplies the rows for x(). The first tests work on values and bytes in memory; the later ones
// open a journal in a temporary directory of their own, so no test depends on what another left
// behind.
class TestChannels : public QObject {
    Q_OBJECT
private slots:
    // The edges come in pairs, one value exactly at the tolerance and one a hertz beyond it, so
    // confusing "up to" with "less than" fails a row on either side.
    void matching_data()
    {
        QTest::addColumn<qint64>("hz"); // -1: no frequency
        QTest::addColumn<QString>("name");
        QTest::newRow("on the channel") << qint64(145'200'000) << "Repeater";
        // 145,200,000 - 5,000 = 145,195,000: a distance equal to the tolerance still matches.
        QTest::newRow("at the default tolerance below") << qint64(145'195'000) << "Repeater";
        QTest::newRow("just past it below") << qint64(145'194'999) << "";
        QTest::newRow("at the tolerance above") << qint64(145'215'000) << "Ten up";
        QTest::newRow("just past it above") << qint64(145'215'001) << "";
        // 5,000 Hz from both Repeater and Ten up, so both match and distance cannot decide. The
        // rule then takes the lower frequency, and the next two rows show a single hertz either
        // way settling it by distance.
        QTest::newRow("tie: the lower frequency") << qint64(145'205'000) << "Repeater";
        QTest::newRow("nearer the lower") << qint64(145'204'999) << "Repeater";
        QTest::newRow("nearer the upper") << qint64(145'205'001) << "Ten up";
        // 156,800,000 - 25,000 = 156,775,000, five times further out than the default tolerance
        // would reach.
        QTest::newRow("own wide tolerance, at its edge") << qint64(156'775'000) << "Marine 16";
        QTest::newRow("own wide tolerance, past it") << qint64(156'774'999) << "";
        // Both channels cover this frequency: it is 500 Hz from Narrow and 24,500 Hz from Marine
        // 16. Distance decides, not the width of the band or the order in the list.
        QTest::newRow("overlap: the nearer narrow one") << qint64(156'824'500) << "Narrow";
        // The nearest channel is Narrow at 2,000 Hz, but its tolerance is 1,000, so the answer is
        // Marine 16 at 23,000 Hz. A matcher that looked only at the nearest neighbour would return
        // nothing here.
        QTest::newRow("overlap: outside the narrow one") << qint64(156'823'000) << "Marine 16";
        QTest::newRow("narrow one at its edge") << qint64(156'826'000) << "Narrow";
        // 1,001 Hz from Narrow and 26,001 Hz from Marine 16, so a hertz outside the one and well
        // outside the other.
        QTest::newRow("past both") << qint64(156'826'001) << "";
        // Exactly on the deleted channel's frequency, so only the deleted flag can keep the name
        // from being returned.
        QTest::newRow("a deleted channel names nothing") << qint64(162'000'000) << "";
        QTest::newRow("tolerance 0: exact") << qint64(430'000'000) << "Exact";
        // With tolerance 0 mistaken for "none set", the default 5,000 Hz would apply and this row
        // would come back as Exact.
        QTest::newRow("tolerance 0: a hertz off") << qint64(430'000'001) << "";
        QTest::newRow("851 MHz") << qint64(851'012'500) << "Trunk";
        QTest::newRow("851 MHz at the edge") << qint64(851'017'500) << "Trunk";
        QTest::newRow("851 MHz past it") << qint64(851'017'501) << "";
        QTest::newRow("1296 MHz") << qint64(1'296'500'000) << "23cm";
        QTest::newRow("1296 MHz at the edge") << qint64(1'296'495'000) << "23cm";
        QTest::newRow("1296 MHz past it") << qint64(1'296'494'999) << "";
        QTest::newRow("below every channel") << qint64(28'000'000) << "";
        // 2,400,000,000 is above the largest signed 32-bit value, 2,147,483,647, so frequencies
        // have to stay qint64 in the rows as well as in the matcher.
        QTest::newRow("above every channel") << qint64(2'400'000'000) << "";
        QTest::newRow("no frequency") << qint64(-1) << "";
    }
    void matching()
    {
        QFETCH(qint64, hz);
        QFETCH(QString, name);
        // The list in any order: the matcher sorts it.
        std::vector<Channel> list = matchingList();
        // Reversed, the list arrives with the highest frequency first, so a search that assumed
        // ascending input would go wrong.
        std::reverse(list.begin(), list.end());
        const channels::ChannelMatcher matcher(list);
        // The row's -1 becomes an absent frequency here; the matcher itself never sees the -1.
        const std::optional<qint64> at = hz < 0 ? std::nullopt : std::optional(hz);
        QCOMPARE(matcher.nameFor(at), name);
        const Channel *found = matcher.match(at);
        // nameFor() and match() must agree on whether anything was found. This works as a check
        // because the channels in the list all have a name; an unnamed one would give an empty
        // name together with a non-null pointer.
        QCOMPARE(found == nullptr, name.isEmpty());
    }

    // Random lists with tolerances of every width, against the rule read
    // plainly: every channel looked at.
    void matchingAgreesWithTheRuleOnRandomLists()
    {
        // The fixed seed gives the same lists on each run, so a failure can be repeated.
        QRandomGenerator random(847);
        for (int round = 0; round < 50; ++round) {
            std::vector<Channel> list;
            std::set<qint64> used;
            for (int i = 0; i < 40; ++i) {
                // 200 places 2,500 Hz apart, from 144,000,000 to 144,497,500. With 40 draws among
                // them the channels lie close together, and the wider tolerances overlap many
                // neighbours.
                const qint64 hz = 144'000'000 + qint64(random.bounded(200)) * 2'500;
                // A frequency drawn twice is dropped, so a list may hold fewer than 40 channels.
                // Two channels on one frequency would be equally near everywhere, and the rule has
                // no way to choose between them.
                if (!used.insert(hz).second)
                    continue;
                const int kind = random.bounded(3);
                // About a third of the channels have no tolerance of their own; the others get 0
                // to 59,999 Hz. The name is the frequency itself, so a mismatch shows directly
                // which channel was picked.
                list.push_back(channel(hz, QString::number(hz),
                                       kind == 0 ? std::nullopt : std::optional<qint64>(random.bounded(60'000))));
            }
            const channels::ChannelMatcher matcher(list);
            for (int q = 0; q < 200; ++q) {
                // The queries run from 143,900,000 to 144,599,999, about 100 kHz past the
                // outermost places on both sides. That is more than the widest tolerance, so some
                // of them lie outside every channel.
                const qint64 at = 143'900'000 + random.bounded(700'000);
                const Channel *best = nullptr;
                qint64 bestDistance = 0;
                for (const Channel &c : list) {
                    const qint64 d = std::abs(c.frequencyHz - at);
                    // The default of 5,000 Hz is written out here instead of being taken from the
                    // matcher. Changing the default means changing this line and the edge rows in
                    // matching_data().
                    if (d > c.toleranceHz.value_or(5'000))
                        continue;
                    // The tie-break needs the frequency comparison because the list is in random
                    // order; without it the first channel met would win. At 1,250 Hz between two
                    // neighbouring places, both distances are equal and the lower channel has to
                    // replace a higher one found earlier.
                    if (!best || d < bestDistance || (d == bestDistance && c.frequencyHz < best->frequencyHz)) {
                        best = &c;
                        bestDistance = d;
                    }
                }
                QCOMPARE(matcher.nameFor(at), best ? best->name : QString());
            }
        }
    }

    // One hertz is the sixth decimal of a megahertz, so a text with up to six decimals converts to
    // a whole number of hertz with nothing to round.
    void megahertz_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("hz"); // -1: refused
        QTest::newRow("six decimals") << "146.520000" << qint64(146'520'000);
        QTest::newRow("fewer decimals") << "146.52" << qint64(146'520'000);
        QTest::newRow("no point") << "851" << qint64(851'000'000);
        // Ends in a single hertz: 851.012501 must give 851,012,501 exactly, which a conversion
        // that loses precision on the way could miss by one.
        QTest::newRow("hertz") << "851.012501" << qint64(851'012'501);
        QTest::newRow("above 1 GHz") << "1296.500000" << qint64(1'296'500'000);
        // The seventh decimal is a tenth of a hertz. The text is refused, not rounded to
        // 146,520,000.
        QTest::newRow("seven decimals") << "146.5200001" << qint64(-1);
        QTest::newRow("letters") << "abc" << qint64(-1);
        QTest::newRow("negative") << "-146.52" << qint64(-1);
        // Only a point is accepted as the decimal separator, so a comma is a refusal and not a
        // reason to read just the 146.
        QTest::newRow("comma") << "146,52" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }
    void megahertz()
    {
        QFETCH(QString, text);
        QFETCH(qint64, hz);
        const auto read = channels::hertzFromMegahertz(text);
        QCOMPARE(read.value_or(-1), hz);
        // Writing back is compared only for texts with exactly six decimals, the form
        // megahertzText() produces: "146.520000" has its point at 3 and a size of 10. The hz > 0
        // test is needed too: "146,52" has no point, so indexOf() gives -1, and -1 + 7 equals its
        // size of 6.
        if (hz > 0 && text.size() == text.indexOf(u'.') + 7)
            QCOMPARE(channels::megahertzText(hz), text);
    }

    // The expected line numbers are those of the file as an editor shows it: comment lines, blank
    // lines and the header all count.
    void reading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("rows");   // line|hz|name|tag|note|skip|tone
        QTest::addColumn<QStringList>("faults");

        QTest::newRow("CHIRP, older header, comments, every tone")
            << QByteArray("# Memories of the handheld\r\n" + kChirpOldHeader
                          + "0,CALL,146.520000,,0.600000,,88.5,88.5,023,NN,FM,5.00,,National calling,,,,\r\n"
                            "# the repeaters\r\n"
                            "1,OH2RAA,145.750000,-,0.600000,Tone,103.5,88.5,023,NN,FM,12.50,S,,,,,\r\n"
                            "2,TSQL,145.600000,-,0.600000,TSQL,88.5,110.9,023,NN,FM,12.50,P,,,,,\r\n"
                            "3,DCS,433.500000,,0.000000,DTCS,88.5,88.5,754,RN,NFM,12.50,,,,,,\r\n"
                            "4,\"Fire, dispatch\",851.012500,,0.000000,,88.5,88.5,023,NN,FM,12.50,,\"Says \"\"go\"\"\",,,,\r\n")
            << "CHIRP"
            << QStringList{"3|146520000|CALL||National calling||", "5|145750000|OH2RAA|||S|Tone 103.5",
                           "6|145600000|TSQL||||TSQL 110.9", "7|433500000|DCS||||DTCS 754 RN",
                           "8|851012500|Fire, dispatch||Says \"go\"||"}
            << QStringList{};
        // A cross mode keeps all its parts in the tone text: the mode pair, both tone frequencies,
        // the code, the polarity and the receive code. The reversed modes keep only what they use,
        // so TSQL-R carries cToneFreq 94.8 and DTCS-R its code and polarity.
        QTest::newRow("CHIRP, current header, cross and reversed modes")
            << QByteArray(kChirpHeader
                          + "0,XR,145.000000,,0.000000,Cross,100.0,131.8,023,NR,125,Tone->DTCS,FM,5.00,,50W,,,,,\r\n"
                            "1,TR,145.012500,,0.000000,TSQL-R,88.5,94.8,023,NN,023,Tone->Tone,FM,5.00,,50W,,,,,\r\n"
                            "2,DR,145.025000,,0.000000,DTCS-R,88.5,88.5,265,NN,023,Tone->Tone,FM,5.00,,50W,,,,,\r\n")
            << "CHIRP"
            << QStringList{"2|145000000|XR||||Cross Tone->DTCS 100.0 131.8 023 NR 125", "3|145012500|TR||||TSQL-R 94.8",
                           "4|145025000|DR||||DTCS-R 265 NN"}
            << QStringList{};
        // As a spreadsheet saves it: a byte-order mark, LF line ends.
        QTest::newRow("CHIRP from a spreadsheet")
            << QByteArray("\xEF\xBB\xBFLocation,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,"
                          "DtcsPolarity,Mode,TStep,Skip,Comment\n"
                          "1,Marine 16,156.800000,,0.000000,,88.5,88.5,023,NN,FM,25.00,,\n")
            << "CHIRP" << QStringList{"2|156800000|Marine 16||||"} << QStringList{};
        // A fault costs only its own row, and reading goes on to the last one. Of two rows on the
        // same frequency the first is kept, and the fault names its line. Zero parses as a number,
        // so it is reported as out of range, unlike "abc". When editing the name with \xe4 in it,
        // note that a hex escape swallows any hex digits that follow it.
        QTest::newRow("CHIRP with a fault of each kind")
            << QByteArray(kChirpOldHeader + "0,GOOD,146.520000,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n"
                          "1,BAD,abc,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n"
                          "2,SHORT,145.500000,,0.600000\r\n"
                          "3,K\xe4pyl\xe4,145.525000,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n"
                          "4,AGAIN,146.520000,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n"
                          "5,ZERO,0.000000,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n"
                          "6,ALSO GOOD,145.550000,,0.600000,,88.5,88.5,023,NN,FM,5.00,S,,,,,\r\n")
            << "CHIRP" << QStringList{"2|146520000|GOOD||||", "8|145550000|ALSO GOOD|||S|"}
            << QStringList{"line 3: frequency \"abc\" is not a number of megahertz",
                           "line 4: cut short: 5 of the header's 18 columns",
                           "line 5: not UTF-8 text (Latin-1 or another encoding?); the row is left out",
                           "line 6: 146.520000 MHz again (line 2); this row is left out",
                           "line 7: frequency \"0.000000\" is out of range"};
        QTest::newRow("Gqrx as it writes its bookmarks")
            << QByteArray("# Tag name          ;  color\n"
                          "Marine              ; #0000ff\n"
                          "Ham                 ; #ff0000\n"
                          "\n"
                          "# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n"
                          "   145200000; OH2RAA repeater          ; Narrow FM           ;      10000; Ham\n"
                          "   156800000; Marine 16                ; Narrow FM           ;      10000; Marine,Ham\n"
                          "   162550000; Weather                  ; Narrow FM           ;      10000; Untagged\n"
                          "  1296500000; Beacon                   ; CW-U                ;        500; \n")
            << "Gqrx"
            << QStringList{"6|145200000|OH2RAA repeater|Ham|||", "7|156800000|Marine 16|Marine|||",
                           "8|162550000|Weather||||", "9|1296500000|Beacon||||"}
            << QStringList{};
        // Gqrx stores whole hertz, so "145.2 MHz" is a fault and is not converted. The short row
        // stops after the modulation, which makes 3 fields of 5.
        QTest::newRow("Gqrx with faults")
            << QByteArray("# Tag name          ;  color\n"
                          "\n"
                          "# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n"
                          "   145200000; Good                     ; Narrow FM           ;      10000; Untagged\n"
                          "   145.2 MHz; Bad                      ; Narrow FM           ;      10000; Untagged\n"
                          "   145300000; Short                    ; Narrow FM\n"
                          "   145400000; Good too                 ; Narrow FM           ;      10000; Untagged\n")
            << "Gqrx" << QStringList{"4|145200000|Good||||", "7|145400000|Good too||||"}
            << QStringList{"line 5: frequency \"145.2 MHz\" is not a number of hertz",
                           "line 6: cut short: 3 of a bookmark's 5 fields"};
        QTest::newRow("our own, every column")
            << QByteArray("frequency_hz,name,tag,note,watch,skip,tolerance_hz,tone,changed_utc,changed_by\r\n"
                          "145200000,OH2RAA,Ham,\"two\nlines\",1,0,2500,Tone 103.5,2026-01-03T07:00:00.000Z,OH2X\r\n"
                          "156800000,Marine 16,Marine,,0,1,,,,\r\n"
                          "156850000,Bad flag,Marine,,yes,0,,,,\r\n"
                          "156900000,Bad tolerance,Marine,,0,0,wide,,,\r\n")
            << "Kelvara"
            << QStringList{"2|145200000|OH2RAA|Ham|two\nlines||Tone 103.5", "4|156800000|Marine 16|Marine||S|"}
            << QStringList{"line 5: watch \"yes\" is neither 1 nor 0",
                           "line 6: tolerance \"wide\" is not a number of hertz"};
    }
    void reading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, format);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, faults);
        const channels::ChannelFile file = channels::readChannelFile(bytes);
        // Faults in single rows do not make a file unreadable; that flag is for files from which
        // nothing can be taken, as in unreadable().
        QVERIFY(!file.unreadable);
        QCOMPARE(channels::formatName(file.format), format);
        QCOMPARE(described(file), rows);
        QCOMPARE(faultsOf(file), faults);
    }

    // Covers the two columns that described() leaves out. The header here ends at tone, so the two
    // changed_ columns may be missing and the file is still taken as ours.
    void ownColumnsRead()
    {
        const channels::ChannelFile file = channels::readChannelFile(
            "frequency_hz,name,tag,note,watch,skip,tolerance_hz,tone\r\n145200000,A,,,1,0,2500,\r\n145300000,B,,,0,0,,\r\n");
        // QCOMPARE leaves the test when it fails, so the indexing below is reached only with both
        // channels present.
        QCOMPARE(file.channels.size(), std::size_t(2));
        QVERIFY(file.channels[0].channel.watch);
        QCOMPARE(file.channels[0].channel.toleranceHz, std::optional<qint64>(2500));
        QVERIFY(!file.channels[1].channel.watch);
        // An empty tolerance has to read as none set. Reading it as 0 would turn the channel into
        // one that matches its exact frequency only.
        QCOMPARE(file.channels[1].channel.toleranceHz, std::nullopt);
    }

    void unreadable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fault");
        // Builds little-endian UTF-16 by hand: the byte-order mark FF FE, then each ASCII
        // character followed by a zero byte.
        QByteArray utf16("\xFF\xFE", 2);
        for (char c : kChirpOldHeader) {
            utf16 += c;
            utf16 += '\0';
        }
        // Without the two bytes of the mark, only the zero bytes between the letters are left to
        // give the encoding away.
        QByteArray utf16NoMark = utf16.mid(2);
        QTest::newRow("UTF-16 with its mark") << utf16
                                              << "the file is UTF-16 or binary, not UTF-8 text; save it as UTF-8 and "
                                                 "import it again";
        QTest::newRow("UTF-16 without it") << utf16NoMark
                                           << "the file is UTF-16 or binary, not UTF-8 text; save it as UTF-8 and "
                                              "import it again";
        const QString wrong = QStringLiteral("the header is none of CHIRP's (Location,Name,Frequency,...), Gqrx's "
                                             "(# Tag name; color) or Kelvara's (frequency_hz,name,...)");
        QTest::newRow("a wrong header") << QByteArray("# comment\nChannel,Freq,Label\n1,146.52,x\n")
                                        << QStringLiteral("line 2: ") + wrong;
        QTest::newRow("rows with no header")
            << QByteArray("0,CALL,146.520000,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\n") << QStringLiteral("line 1: ") + wrong;
        // The encoding is not what gets reported here: a header line that is not UTF-8 counts as a
        // wrong header, while a row with the same trouble gets the encoding fault in
        // reading_data().
        QTest::newRow("a Latin-1 header")
            << QByteArray("Location,Name,Frequency,K\xe4ytt\xf6\n") << QStringLiteral("line 1: ") + wrong;
        // Two blank lines are not zero bytes, yet they count as an empty file. This fault has no
        // line number because there is no line to point to.
        QTest::newRow("empty") << QByteArray("\r\n\r\n") << "the file is empty";
    }
    void unreadable()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fault);
        const channels::ChannelFile file = channels::readChannelFile(bytes);
        QVERIFY(file.unreadable);
        QVERIFY(file.channels.empty());
        // Exactly one fault: once the file as a whole is given up, no faults of single rows
        // follow.
        QCOMPARE(faultsOf(file), QStringList{fault});
    }

    // The bytes as CHIRP and Gqrx write them (CHIRP: its csv module, CR LF;
    // Gqrx: its padded columns, LF), and ours.
    void writtenBytes()
    {
        Channel a = channel(146'520'000, QStringLiteral("CALL"));
        a.note = QStringLiteral("National, calling");
        a.tag = QStringLiteral("Simplex");
        Channel b = channel(145'750'000, QStringLiteral("OH2RAA"));
        b.tone = QStringLiteral("Tone 103.5");
        b.skip = true;
        // Given out of order and with a deleted channel, so the expected bytes also show that all
        // three writers sort by frequency and leave deleted channels out.
        const std::vector<Channel> list{a, b, channel(147'000'000, QStringLiteral("Gone"), std::nullopt, true)};
        // Location is numbered from 0 after sorting, so OH2RAA gets 0 although it came second.
        // "Tone 103.5" is split back into the Tone and rToneFreq columns, and tone columns that do
        // not apply hold fixed fillers such as 88.5 and 023. The tag has no column here and is
        // lost.
        QCOMPARE(channels::writeChirp(list),
                 kChirpHeader
                     + "0,OH2RAA,145.750000,,0.000000,Tone,103.5,88.5,023,NN,023,Tone->Tone,FM,5.00,S,50W,,,,,\r\n"
                       "1,CALL,146.520000,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,5.00,,50W,\"National, "
                       "calling\",,,,\r\n");
        // The tag in use is listed in the table at the top. A channel without a tag is written as
        // Untagged, which the reader turns back into no tag. Note, skip and tone have no place in
        // this format.
        QCOMPARE(channels::writeGqrx(list),
                 QByteArray("# Tag name          ;  color\n"
                            "Simplex             ; #c0c0c0\n"
                            "\n"
                            "# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n"
                            "   145750000; OH2RAA                   ; Narrow FM           ;      10000; Untagged\n"
                            "   146520000; CALL                     ; Narrow FM           ;      10000; Simplex\n"));
        // The last two columns are empty because these channels were never saved and so have no
        // time or station of change.
        QCOMPARE(channels::writeOwnCsv(list),
                 QByteArray("frequency_hz,name,tag,note,watch,skip,tolerance_hz,tone,changed_utc,changed_by\r\n"
                            "145750000,OH2RAA,,,0,1,,Tone 103.5,,\r\n"
                            "146520000,CALL,Simplex,\"National, calling\",0,0,,,,\r\n"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("CHIRP") << "chirp";
        QTest::newRow("Gqrx") << "gqrx";
        QTest::newRow("ours") << "csv";
    }
    void roundTrip()
    {
        QFETCH(QString, format);
        std::vector<Channel> list;
        // One text for each tone mode that the CHIRP reader rebuilds from separate columns, plus
        // the empty one. A text that the writer could not split and the reader could not put
        // together again would show up as a difference.
        const QStringList tones{QString(), "Tone 88.5", "TSQL 123.0", "DTCS 023 NN", "DTCS 754 RN", "TSQL-R 94.8",
                                "DTCS-R 265 NR", "Cross Tone->DTCS 100.0 131.8 125 NR 754"};
        for (int i = 0; i < 40; ++i) {
            // Every third channel is moved up by 1,152 MHz, so i = 3 lands on 1,296,037,500 Hz
            // while i = 4 stays at 144,050,000. The frequencies all differ, but the list is out of
            // order and has to be sorted before comparing. Every fifth name has a comma and quotes
            // to test the CSV quoting.
            Channel c = channel(144'000'000 + qint64(i) * 12'500 + (i % 3 == 0 ? 1'152'000'000 : 0),
                                QStringLiteral("Ch %1%2").arg(i).arg(i % 5 == 0 ? QStringLiteral(", \"quoted\"") : QString()));
            c.note = i % 4 == 0 ? QStringLiteral("note, with \"quotes\" %1").arg(i) : QString();
            c.tag = i % 2 ? QStringLiteral("Group %1").arg(i % 3) : QString();
            c.skip = i % 3 == 1;
            c.watch = i % 7 == 0;
            // For i = 0 this is a tolerance of 0, which has to come back as 0 and not as none set;
            // for i = 6 it is 600.
            c.toleranceHz = i % 6 == 0 ? std::optional<qint64>(i * 100) : std::nullopt;
            c.tone = tones[i % tones.size()];
            list.push_back(c);
        }
        const QByteArray bytes = format == u"chirp"  ? channels::writeChirp(list)
                                 : format == u"gqrx" ? channels::writeGqrx(list)
                                                     : channels::writeOwnCsv(list);
        const channels::ChannelFile read = channels::readChannelFile(bytes);
        QCOMPARE(faultsOf(read), QStringList{});
        // A set of bits, one for each field the format can carry. The planner needs it to tell a
        // field the file left empty from one the format cannot express.
        const unsigned fields = channels::fieldsOf(read.format);
        // Into an empty list: what the format carries, the rest as a new
        // channel has it.
        const channels::ImportPlan plan = channels::planImport({}, read.channels, fields);
        // Against an empty list each channel read must count as added. The check also keeps
        // plan.added[i] below within bounds.
        QCOMPARE(plan.added.size(), list.size());
        std::vector<Channel> expected = list;
        // The comparison below goes by index, so the expected list is put into the ascending order
        // in which the writers put the channels.
        std::sort(expected.begin(), expected.end(),
                  [](const Channel &a, const Channel &b) { return a.frequencyHz < b.frequencyHz; });
        for (std::size_t i = 0; i < expected.size(); ++i) {
            Channel want = expected[i];
            const Channel &got = plan.added[i];
            // What the format cannot carry is reset to the value a new channel has, because that
            // is all the import can know. Each later condition does the same for one more field,
            // so a new field bit needs its own condition here.
            if (!(fields & channels::FieldTag))
                want.tag.clear();
            if (!(fields & channels::FieldNote))
                want.note.clear();
            if (!(fields & channels::FieldWatch))
                want.watch = false;
            if (!(fields & channels::FieldSkip))
                want.skip = false;
            if (!(fields & channels::FieldTolerance))
                want.toleranceHz.reset();
            if (!(fields & channels::FieldTone))
                want.tone.clear();
            if (format == u"gqrx")
                want.name.replace(u';', u',');
            QVERIFY2(got.sameContent(want), qPrintable(QStringLiteral("%1: %2 / %3 / %4 / %5")
                                                           .arg(i)
                                                           .arg(got.frequencyHz)
                                                           .arg(got.name, got.tone, got.note)));
        }
        // And again: the same list leaves everything alone.
        const channels::ImportPlan again = channels::planImport(plan.added, read.channels, fields);
        // Importing the same file twice must change nothing. A format that lost something should
        // not make the second import look like an edit.
        QCOMPARE(again.added.size(), std::size_t(0));
        QCOMPARE(again.changed.size(), std::size_t(0));
        QCOMPARE(again.unchanged.size(), list.size());
    }

    void planning()
    {
        // The tag, watch and tolerance set here are things the CHIRP file cannot say. The channel
        // must still count as unchanged, because only the fields the file carries are compared.
        Channel kept = channel(145'200'000, QStringLiteral("OH2RAA"));
        kept.tag = QStringLiteral("Ham");
        kept.watch = true;
        kept.toleranceHz = 2'500;
        Channel renamed = channel(156'800'000, QStringLiteral("Ch 16"));
        renamed.tag = QStringLiteral("Marine");
        // The planner gets this row marked as deleted, although the frequency is in the list it is
        // handed; the import has to treat it as absent.
        const Channel gone = channel(162'550'000, QStringLiteral("Weather"), std::nullopt, true);
        const channels::ChannelFile file = channels::readChannelFile(
            kChirpOldHeader + "0,OH2RAA,145.200000,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n"
                              "1,Marine 16,156.800000,,0.600000,,88.5,88.5,023,NN,FM,5.00,S,,,,,\r\n"
                              "2,Weather,162.550000,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n"
                              "3,New,446.006250,,0.600000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n");
        const channels::ImportPlan plan =
            channels::planImport({kept, renamed, gone}, file.channels, channels::fieldsOf(file.format));
        QCOMPARE(plan.unchanged.size(), std::size_t(1));
        QCOMPARE(plan.unchanged[0].name, QStringLiteral("OH2RAA"));
        // A deleted channel imported again is added.
        QCOMPARE(plan.added.size(), std::size_t(2));
        QCOMPARE(plan.added[0].frequencyHz, 162'550'000);
        QVERIFY(!plan.added[0].deleted);
        QCOMPARE(plan.added[1].frequencyHz, 446'006'250);
        QCOMPARE(plan.changed.size(), std::size_t(1));
        // Each change is a pair of the channel as it was and as it will be.
        const auto &[before, after] = plan.changed[0];
        QCOMPARE(before.name, QStringLiteral("Ch 16"));
        QCOMPARE(after.name, QStringLiteral("Marine 16"));
        // The row differs from the list in two carried fields, the name and the S in the Skip
        // column, and both end up in the one change.
        QVERIFY(after.skip);
        // What CHIRP does not carry stays as it was.
        QCOMPARE(after.tag, QStringLiteral("Marine"));
        // Two added and one changed make three. The unchanged channel is left out, so saving the
        // plan does not give it a new stamp.
        QCOMPARE(plan.toSave().size(), std::size_t(3));
    }

    // Later by time wins; at the same instant, the station whose name sorts
    // last, whichever way round they meet.
    void lastWriter_data()
    {
        QTest::addColumn<QString>("aUtc");
        QTest::addColumn<QString>("aBy");
        QTest::addColumn<QString>("bUtc");
        QTest::addColumn<QString>("bBy");
        QTest::addColumn<bool>("aWins");
        // One millisecond outweighs the name: OH2AAA wins although OH2ZZZ sorts after it.
        // Comparing whole seconds would give the opposite result.
        QTest::newRow("a later") << "2026-01-03T07:00:00.001Z" << "OH2AAA" << "2026-01-03T07:00:00.000Z" << "OH2ZZZ" << true;
        QTest::newRow("b later") << "2026-01-03T07:00:00.000Z" << "OH2ZZZ" << "2026-01-03T07:00:00.001Z" << "OH2AAA" << false;
        QTest::newRow("same instant, a's name last") << "2026-01-03T07:00:00.000Z" << "OH2BBB" << "2026-01-03T07:00:00.000Z" << "OH2AAA" << true;
        QTest::newRow("same instant, b's name last") << "2026-01-03T07:00:00.000Z" << "OH2AAA" << "2026-01-03T07:00:00.000Z" << "OH2BBB" << false;
    }
    void lastWriter()
    {
        QFETCH(QString, aUtc);
        QFETCH(QString, aBy);
        QFETCH(QString, bUtc);
        QFETCH(QString, bBy);
        QFETCH(bool, aWins);
        // Both have the same frequency because these stand for two versions of one channel. The
        // frequency and the names a and b must play no part in the result.
        Channel a = channel(1, QStringLiteral("a")), b = channel(1, QStringLiteral("b"));
        a.changedUtc = journal::fromIsoUtc(aUtc);
        a.changedBy = aBy;
        b.changedUtc = journal::fromIsoUtc(bUtc);
        b.changedBy = bBy;
        QCOMPARE(channels::newerThan(a, b), aWins);
        // Asked the other way round, the answer must flip. Two stations that each hold one version
        // then settle on the same one, whichever they count as their own.
        QCOMPARE(channels::newerThan(b, a), !aWins);
    }

    // The list in kelvara.db: saved with its stamp and waiting for the
    // server, a deletion kept as a row, read back in order of frequency.
    void store()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        // Declared after the directory, so it is destroyed first and the file is let go before the
        // directory is removed.
        JournalWriterConnection connection(file);
        QSqlDatabase db = connection.db();
        QCOMPARE(journal::prepareSchema(db, false).kind, journal::SchemaOutcome::Ready);
        Channel a = channel(156'800'000, QStringLiteral("Marine 16"), 12'500);
        a.tag = QStringLiteral("Marine");
        a.note = QStringLiteral("Distress");
        a.watch = true;
        a.tone = QStringLiteral("Tone 88.5");
        const Channel b = channel(145'200'000, QStringLiteral("OH2RAA"));
        // The 250 milliseconds are there to be kept: the stamp is compared in full below, and the
        // last-writer rule depends on that precision.
        const QDateTime when = journal::fromIsoUtc(QStringLiteral("2026-01-03T07:00:00.250Z"));
        QString error;
        // Saved with the higher frequency first, so the order checked below comes from reading and
        // not from the order of saving.
        QVERIFY2(channels::saveChannels(db, {a, b}, when, QStringLiteral("OH2TEST"), &error), qPrintable(error));
        auto read = channels::readChannels(db, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->size(), std::size_t(2));
        QCOMPARE(read->at(0).name, QStringLiteral("OH2RAA"));
        QCOMPARE(read->at(0).toleranceHz, std::nullopt);
        QCOMPARE(read->at(0).tag, QString(""));
        // sameContent() leaves the stamp out: a has no time or station, while the row read back
        // has both. The stamp is therefore checked on its own in the next lines.
        QVERIFY(read->at(1).sameContent(a));
        QCOMPARE(read->at(1).changedUtc, when);
        QCOMPARE(read->at(1).changedBy, QStringLiteral("OH2TEST"));
        QCOMPARE(JournalReader(file).scalar(QStringLiteral("SELECT count(*) FROM channels WHERE sent = 0")).toInt(), 2);

        // Clears the waiting mark on both rows, so the last check can tell which of them the
        // deletion set waiting again.
        QVERIFY(connection.exec(QStringLiteral("UPDATE channels SET sent = 1")));
        const QDateTime later = when.addSecs(60);
        QVERIFY2(channels::deleteChannels(db, {156'800'000}, later, QStringLiteral("OH2OTHER"), &error),
                 qPrintable(error));
        read = channels::readChannels(db, &error);
        QCOMPARE(read->size(), std::size_t(1));
        QCOMPARE(read->at(0).frequencyHz, 145'200'000);
        // By default deleted rows are hidden, as the read before this one shows; the third
        // argument asks for them too.
        read = channels::readChannels(db, &error, true);
        QCOMPARE(read->size(), std::size_t(2));
        QVERIFY(read->at(1).deleted);
        // A deletion carries its own time and station, so it can be weighed against an edit of the
        // same channel made elsewhere.
        QCOMPARE(read->at(1).changedUtc, later);
        QCOMPARE(read->at(1).changedBy, QStringLiteral("OH2OTHER"));
        // The deletion waits for the server; the other row does not.
        QCOMPARE(JournalReader(file).scalar(QStringLiteral("SELECT group_concat(frequency_hz) FROM channels WHERE sent = 0"))
                     .toString(),
                 QStringLiteral("156800000"));
    }

    // The import as the window and the command make it, on a real journal:
    // what it writes in each case.
    void importIntoAJournal_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<bool>("dryRun");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("faults");
        QTest::addColumn<QStringList>("after"); // the list's frequency=name afterwards
        // Two columns are enough for our own format; the rest of the header may be missing.
        const QByteArray good = "frequency_hz,name\r\n145200000,Repeater\r\n156800000,Marine 16\r\n";
        const QByteArray faulty = "frequency_hz,name\r\n145200000,Repeater\r\nabc,Bad\r\n";
        // The journal starts with "Old name" on 145.2 MHz and PMR 1 on 446.00625 MHz. PMR 1 is in
        // none of the files and stays in each case: an import adds and changes, and a channel
        // missing from the file is not deleted.
        QTest::newRow("good") << good << false << false << false << 0
                              << QStringList{"145200000=Repeater", "156800000=Marine 16", "446006250=PMR 1"};
        QTest::newRow("good, dry run") << good << false << true << false << 0
                                       << QStringList{"145200000=Old name", "446006250=PMR 1"};
        QTest::newRow("a fault: the good row taken") << faulty << false << false << false << 1
                                                     << QStringList{"145200000=Repeater", "446006250=PMR 1"};
        // The same bytes as the row before; strict alone turns the one fault into a refusal, and
        // the good row is then held back too.
        QTest::newRow("a fault, strict: none") << faulty << true << false << true << 1
                                               << QStringList{"145200000=Old name", "446006250=PMR 1"};
        // Refused without strict as well, since there is no good row to take.
        QTest::newRow("unreadable") << QByteArray("no,header\r\n") << false << false << true << 1
                                    << QStringList{"145200000=Old name", "446006250=PMR 1"};
    }
    void importIntoAJournal()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, strict);
        QFETCH(bool, dryRun);
        QFETCH(bool, refused);
        QFETCH(int, faults);
        QFETCH(QStringList, after);
        QTemporaryDir dir;
        JournalWriterConnection connection(dir.filePath(QStringLiteral("kelvara.db")));
        QSqlDatabase db = connection.db();
        QCOMPARE(journal::prepareSchema(db, false).kind, journal::SchemaOutcome::Ready);
        QString error;
        const QDateTime before = journal::fromIsoUtc(QStringLiteral("2026-01-02T07:00:00.000Z"));
        QVERIFY(channels::saveChannels(db, {channel(145'200'000, QStringLiteral("Old name")),
                                            channel(446'006'250, QStringLiteral("PMR 1"))},
                                       before, QStringLiteral("OH2OLD"), &error));
        const QDateTime now = journal::fromIsoUtc(QStringLiteral("2026-01-03T07:00:00.000Z"));
        // The time and the station are passed in, not looked up, which is what lets the test check
        // the stamps exactly.
        const channels::ImportReport report =
            channels::importChannelBytes(db, bytes, strict, dryRun, now, QStringLiteral("OH2NEW"));
        QCOMPARE(report.refused, refused);
        QCOMPARE(int(report.file.faults.size()), faults);
        // Written only when neither refused nor a dry run.
        QCOMPARE(report.written, !refused && !dryRun);
        // clean() is about the file and not about writing: a dry run of a good file is clean,
        // while a file with one bad row is not, even though its good row was written.
        QCOMPARE(report.clean(), !refused && faults == 0);
        QStringList list;
        const auto read = channels::readChannels(db, &error);
        QVERIFY2(read, qPrintable(error));
        for (const Channel &c : *read) {
            list.append(QStringLiteral("%1=%2").arg(c.frequencyHz).arg(c.name));
            // Only what the import changed carries its stamp.
            QCOMPARE(c.changedBy, c.name == u"Old name" || c.name == u"PMR 1" ? QStringLiteral("OH2OLD")
                                                                               : QStringLiteral("OH2NEW"));
        }
        QCOMPARE(list, after);
    }

    // A journal of version 2 (as that version leaves it: no channels, no
    // stamp) is brought to 3 by the writer with its rows kept; version 2's
    // reading (History's reader) still reads it.
    void versionTwoFileUpgradedInPlace()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        {
            // Each journal lives in its own block, so it is closed before the next step opens the
            // same file.
            Journal journal(confFor(file), dir.path());
            PeriodRow row;
            row.id = QStringLiteral("old-1");
            row.startUtc = journal::fromIsoUtc(QStringLiteral("2026-01-02T07:00:00.000Z"));
            row.endUtc = row.startUtc.addSecs(10);
            row.durationMs = 10'000;
            row.frequencyHz = 145'200'000;
            row.frequencyText = QStringLiteral("145.200.00 MHz");
            row.logLine = QStringLiteral("old line");
            journal.record(row);
            // Rows are handed over for writing, so the test has to wait until they are in the file
            // before it closes the journal and looks.
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        {
            JournalWriterConnection v2(file);
            // The old file is made by taking version 3 back: the two tables it brought are dropped
            // and the version number is set to 2. The period recorded above stays in place as the
            // data that has to survive.
            for (const char *statement : {"DROP TABLE channels", "DROP TABLE schema_info", "PRAGMA user_version = 2"})
                QVERIFY2(v2.exec(QLatin1String(statement)), statement);
        }
        // Makes sure the file really is at version 2; otherwise the upgrade below would have
        // nothing to do and the test would pass without showing anything.
        QCOMPARE(JournalReader(file).scalar(QStringLiteral("PRAGMA user_version")).toInt(), 2);
        {
            // Opening an ordinary journal and recording to it is all that happens here; the
            // upgrade has to come from that, with no separate step.
            Journal journal(confFor(file), dir.path());
            PeriodRow row;
            row.id = QStringLiteral("new-1");
            row.startUtc = journal::fromIsoUtc(QStringLiteral("2026-01-03T07:00:00.000Z"));
            row.endUtc = row.startUtc.addSecs(5);
            row.durationMs = 5'000;
            row.frequencyHz = 145'200'000;
            row.frequencyText = QStringLiteral("145.200.00 MHz");
            row.logLine = QStringLiteral("new line");
            journal.record(row);
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        JournalReader reader(file);
        QCOMPARE(reader.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 3);
        // A file at version 3 that says version 2 can still read it: the new tables leave the old
        // ones as they were.
        QCOMPARE(reader.scalar(QStringLiteral("SELECT readable_by FROM schema_info")).toInt(), 2);
        // The old row first, then the new one, so the upgrade neither lost a row nor kept new ones
        // from being written.
        QCOMPARE(reader.ids(QStringLiteral("periods")), (QStringList{"old-1", "new-1"}));
        QCOMPARE(reader.scalar(QStringLiteral("SELECT log_line FROM periods WHERE id = 'old-1'")).toString(),
                 QStringLiteral("old line"));
        QCOMPARE(reader.scalar(QStringLiteral("SELECT count(*) FROM channels")).toInt(), 0);
    }

    // From now on a reader meeting a newer file reads it when the file says
    // it may, and refuses it as before when not.
    void newerFileReadWhereStamped_data()
    {
        QTest::addColumn<int>("readableBy"); // -1: no stamp table
        QTest::addColumn<bool>("readable");
        QTest::newRow("stamped readable by 2") << 2 << true;
        // The stamp is the lowest version that can read the file, so a reader of exactly that
        // version is let in. One higher, in the next row, is refused.
        QTest::newRow("stamped readable by this version") << journal::kSchemaVersion << true;
        QTest::newRow("stamped readable by the newer only") << journal::kSchemaVersion + 1 << false;
        QTest::newRow("no stamp") << -1 << false;
    }
    void newerFileReadWhereStamped()
    {
        QFETCH(int, readableBy);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        {
            JournalWriterConnection newer(file);
            QSqlDatabase db = newer.db();
            QCOMPARE(journal::prepareSchema(db, false).kind, journal::SchemaOutcome::Ready);
            // A table this version knows nothing of, as a later version might add. A reader has to
            // get past it without minding.
            QVERIFY(newer.exec(QStringLiteral("CREATE TABLE alerts (id TEXT)")));
            QVERIFY(newer.exec(readableBy < 0 ? QStringLiteral("DROP TABLE schema_info")
                                              : QStringLiteral("UPDATE schema_info SET readable_by = %1").arg(readableBy)));
            // Raised last, because prepareSchema() above would refuse a file that already had the
            // higher number.
            QVERIFY(newer.exec(QStringLiteral("PRAGMA user_version = %1").arg(journal::kSchemaVersion + 1)));
        }
        // Taken once the writer's block has ended, and compared at the end to show that neither
        // the reading nor the refused writing changed the file.
        const QByteArray before = contentOf(file);
        {
            const journal::ReadOpening opening = journal::openForReading(file, QStringLiteral("newer"));
            // The kind is Newer in each row; whether the file may be read is told only by
            // readableHere, so a caller has to look at both.
            QCOMPARE(opening.kind, journal::ReadOpening::Newer);
            QCOMPARE(opening.readableHere, readable);
            // The false keeps database() from opening the connection again just to close it.
            QSqlDatabase::database(QStringLiteral("newer"), false).close();
        }
        // Outside the block on purpose: Qt warns when a connection is removed while something
        // still uses it, and by now the opening is gone.
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        // Writing stays refused, stamp or not.
        {
            JournalWriterConnection writer(file);
            QSqlDatabase db = writer.db();
            // The stamp promises reading only. Even a file marked readable by version 2 must not
            // be written by a program that does not know its schema.
            QCOMPARE(journal::prepareSchema(db, false).kind, journal::SchemaOutcome::Newer);
        }
        QCOMPARE(contentOf(file), before);
    }
};

// A main() without a GUI application, so the test runs where there is no display. The class is
// declared in this .cpp, so moc's output has to be included below it, under the name of the source
// file.
QTEST_GUILESS_MAIN(TestChannels)
#include "tst_channels.moc"
