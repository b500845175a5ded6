// The control pipe on its own: request lines, reply matching, time-outs and closing.
#include "app/host/DesktopHostPipe.h"

#include "platform/Errors.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

// Outcome of one send: '-' pending, 't' true, 'f' false, 'c' cancelled.
QCoro::Task<void> record(QCoro::Task<bool> task, std::shared_ptr<char> outcome)
{
    // The co_await resumes only when the pipe settles the send, so the slot keeps '-' until then;
    // a Cancelled exception becomes 'c', and any other exception is not caught here.
    try {
        *outcome = (co_await std::move(task)) ? 't' : 'f';
    } catch (const Cancelled &) {
        *outcome = 'c';
    }
}

// Pairs each send with an outcome slot in the order of add, so states() gives one character per
// send in that order; for example, "tf" means the first send answered true and the second false.
class Requests {
public:
    // The slot starts at '-' and is shared with the recording coroutine. A send that settles at
    // once, like the unencodable one, can fill it before add returns, which is why tests compare
    // states() right after add without a turn.
    void add(QCoro::Task<bool> task)
    {
        auto outcome = std::make_shared<char>('-');
        m_outcomes.push_back(outcome);
        m_tasks.push_back(record(std::move(task), outcome));
    }
    // Concatenates the slots in add order; with no sends the result is empty.
    QByteArray states() const
    {
        QByteArray text;
        for (const auto &outcome : m_outcomes)
            text += *outcome;
        return text;
    }

private:
    // One slot per add, shared with the matching record coroutine.
    std::vector<std::shared_ptr<char>> m_outcomes;
    // The recording coroutines, held for as long as the Requests object lives; index i here fills
    // slot i of m_outcomes.
    std::vector<QCoro::Task<void>> m_tasks;
};

// Whatever the pipe has written to the child's standard input so far.
QByteArray written(const DesktopHostPipe &pipe)
{
    // A zero time-out means poll never waits: the loop drains what is ready now and stops when
    // nothing more is, at end of file (read gives 0) or on a read error. Bytes read are consumed,
    // so a later call returns only what was written since.
    QByteArray bytes;
    // Reads the end the pipe writes requests into, standing in for the child reading its standard
    // input.
    pollfd fd{pipe.childStandardInput(), POLLIN, 0};
    while (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN)) {
        char chunk[65536];
        const ssize_t count = ::read(fd.fd, chunk, sizeof chunk);
        if (count <= 0)
            break;
        bytes.append(chunk, count);
    }
    return bytes;
}

// One turn of the event loop, where waiters resume.
void turn()
{
    // Runs the events already queued; in these tests that is where settled waiters resume, so
    // outcomes change only after a turn.
    QCoreApplication::processEvents();
}

// The id is inserted without escaping, which is enough for the generated ids; for example, "ab"
// and true give {"id":"ab","ok":true} plus a line feed.
QByteArray replyLine(const QString &id, bool ok)
{
    return "{\"id\":\"" + id.toUtf8() + "\",\"ok\":" + (ok ? "true" : "false") + "}\n";
}

// Drains the written stream, so it returns only ids sent since the last drain, in send order. The
// empty piece after the final line feed is skipped, and a line without a string id yields an empty
// string.
QStringList writtenIds(const DesktopHostPipe &pipe)
{
    QStringList ids;
    for (const QByteArray &line : written(pipe).split('\n')) {
        if (!line.isEmpty())
            ids.append(QJsonDocument::fromJson(line).object().value(QStringLiteral("id")).toString());
    }
    return ids;
}

} // namespace

// Drives the pipe with a fake clock and reads or writes its file descriptors directly, so no child
// process is involved.
class DesktopHostPipeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // $id in each expected line is replaced by the id the pipe generated. Keys come out as
    // command, id, params; a missing optional leaves params out, while empty Params gives
    // "params":{}. In the escapes row, a params key named id stays apart from the request id, the
    // slash, quote and line feed are escaped, and non-ASCII text stays raw UTF-8.
    void requestLine_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<std::optional<DesktopHostPipe::Params>>("params");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("without params") << QStringLiteral("stop") << std::optional<DesktopHostPipe::Params>()
                                        << QByteArray("{\"command\":\"stop\",\"id\":\"$id\"}");
        QTest::newRow("empty params")
            << QStringLiteral("reloadDeepSeek")
            << std::optional<DesktopHostPipe::Params>(DesktopHostPipe::Params())
            << QByteArray("{\"command\":\"reloadDeepSeek\",\"id\":\"$id\",\"params\":{}}");
        QTest::newRow("escapes") << QStringLiteral("checkOptionalAgent")
                                 << std::optional<DesktopHostPipe::Params>(DesktopHostPipe::Params{
                                        {QStringLiteral("id"), QStringLiteral("a/b \"c\"\n项目")}})
                                 << QByteArray("{\"command\":\"checkOptionalAgent\",\"id\":\"$id\","
                                               "\"params\":{\"id\":\"a\\/b \\\"c\\\"\\n项目\"}}");
    }

    // Sends the same request twice without any reply, so both stay pending ("--") and both lines
    // must already be written.
    void requestLine()
    {
        QFETCH(QString, command);
        QFETCH(std::optional<DesktopHostPipe::Params>, params);
        QFETCH(QByteArray, expected);
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        requests.add(pipe.send(command, params));
        requests.add(pipe.send(command, params));

        // Splitting "a\nb\n" gives "a", "b" and "", so three pieces mean exactly two terminated
        // lines with nothing after them.
        const QList<QByteArray> lines = written(pipe).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(2).isEmpty()); // each line ends with exactly one line feed
        // Lower-case hex with version digit 4 and variant digit 8, 9, a or b.
        const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QStringList ids;
        for (int i = 0; i < 2; ++i) {
            const QString id =
                QJsonDocument::fromJson(lines.at(i)).object().value(QStringLiteral("id")).toString();
            QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
            // QByteArray(expected) makes a copy, so replacing $id for the first line leaves the
            // pattern intact for the second.
            QCOMPARE(lines.at(i), QByteArray(expected).replace("$id", id.toUtf8()));
            ids.append(id);
        }
        // Ids must differ per send even for identical commands, or replies could not be told
        // apart.
        QVERIFY(ids.at(0) != ids.at(1));
        QCOMPARE(requests.states(), QByteArray("--"));
    }

    // The send settles false before any turn, writes nothing and leaves the channel open, so one
    // bad request does not harm later ones.
    void unencodableRequestFailsAtOnce()
    {
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        requests.add(pipe.send(QString(QChar(0xd800)))); // a lone surrogate
        QCOMPARE(requests.states(), QByteArray("f"));
        QVERIFY(written(pipe).isEmpty());
        QVERIFY(pipe.isOpen());
    }

    // Chunks from the child, in order; "$0"/"$1" stand for the request ids ("$U0" upper-cased),
    // "@30s" advances the clock past the requests' time-out. `after` holds the outcomes after
    // each step and the turn of the event loop that follows it.
    void receivedChunks_data()
    {
        // count is how many sends are made before the steps; open is the expected isOpen() at the
        // end.
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArrayList>("steps");
        QTest::addColumn<QByteArrayList>("after");
        QTest::addColumn<bool>("open");

        // Used to probe the limit on bytes waiting for a line feed: 16384 are kept, one more
        // closes the pipe and fails every pending send.
        const QByteArray x16384(16384, 'x');
        // Replies are matched by id, not by order: $1 answers first, yet states follow send order,
        // giving "tf".
        QTest::newRow("two replies in one chunk") << 2
                                                  << QByteArrayList{"{\"id\":\"$1\",\"ok\":false}"
                                                                    "\n"
                                                                    "{\"id\":\"$0\",\"ok\":true}"
                                                                    "\n"}
                                                  << QByteArrayList{"tf"} << true;
        // Bytes wait until their line feed arrives, so nothing settles until the last chunk.
        QTest::newRow("reply split over chunks")
            << 1 << QByteArrayList{"{\"id\":\"$0\",", "\"ok\":tr", "ue}", "\n"}
            << QByteArrayList{"-", "-", "-", "t"} << true;
        // Each of these lines is skipped without closing: an empty line, non-JSON, a missing ok, a
        // missing id, ok as a string, a numeric id, an array, and bytes that are not UTF-8. The
        // explicit length 13 keeps the embedded zero byte. Extra keys in an otherwise valid reply
        // do not stop it counting.
        QTest::newRow("undecodable lines skipped, later lines count")
            << 2
            << QByteArrayList{QByteArray("\n"
                                         "not json\n"
                                         "{\"id\":\"$0\"}"
                                         "\n"
                                         "{\"ok\":true}"
                                         "\n"
                                         "{\"id\":\"$0\",\"ok\":\"true\"}"
                                         "\n"
                                         "{\"id\":1,\"ok\":true}"
                                         "\n"
                                         "[\"$0\",true]"
                                         "\n") +
                              QByteArray("\xff\xfe\x00\x01 garbage\n", 13) +
                              "{\"id\":\"$0\",\"ok\":true,\"note\":\"extra keys are ignored\"}"
                              "\n"
                              "{\"id\":\"$1\",\"ok\":false}"
                              "\n"}
            << QByteArrayList{"tf"} << true;
        // The two chunks join into the invalid line {"id":"$0","ok}, which is skipped; the valid
        // line after it in the same chunk still settles $0 as false.
        QTest::newRow("partial invalid line, then a valid one")
            << 1
            << QByteArrayList{"{\"id\":\"$0\",\"o", "k}\n"
                                                    "{\"id\":\"$0\",\"ok\":false}"
                                                    "\n"}
            << QByteArrayList{"-", "f"} << true;
        // The first reply for an id settles it; the second, though read in the same chunk, finds
        // nothing pending.
        QTest::newRow("duplicate reply ignored") << 2
                                                 << QByteArrayList{"{\"id\":\"$0\",\"ok\":true}"
                                                                   "\n"
                                                                   "{\"id\":\"$0\",\"ok\":false}"
                                                                   "\n",
                                                                   "{\"id\":\"$1\",\"ok\":true}"
                                                                   "\n"}
                                                 << QByteArrayList{"t-", "tt"} << true;
        // Matching is exact: an id never sent and the upper-cased form of a real id both leave the
        // request pending.
        QTest::newRow("unknown ids ignored")
            << 1
            << QByteArrayList{"{\"id\":\"00000000-0000-4000-8000-000000000000\",\"ok\":true}"
                              "\n",
                              "{\"id\":\"$U0\",\"ok\":true}"
                              "\n"}
            << QByteArrayList{"-", "-"} << true;
        // Both sends time out on the clock; the later reply finds no pending entry and changes
        // nothing.
        QTest::newRow("reply after time-out ignored") << 2
                                                      << QByteArrayList{"@30s", "{\"id\":\"$0\",\"ok\":true}"
                                                                                "\n"}
                                                      << QByteArrayList{"ff", "ff"} << true;
        QTest::newRow("16384 unterminated bytes stay")
            << 1 << QByteArrayList{x16384} << QByteArrayList{"-"} << true;
        QTest::newRow("16385 unterminated bytes close")
            << 2 << QByteArrayList{x16384 + 'x'} << QByteArrayList{"ff"} << false;
        // 16000 + 385 = 16385 bytes without a line feed across two chunks cross the limit, so the
        // second chunk closes.
        QTest::newRow("unterminated bytes add up over chunks")
            << 1 << QByteArrayList{QByteArray(16000, 'x'), QByteArray(385, 'x')} << QByteArrayList{"-", "f"}
            << false;
        // The 20000-byte line ends inside the chunk, so only the 16384 bytes after the last line
        // feed are weighed against the limit, and the reply between them still settles.
        QTest::newRow("only the remainder after the last line feed counts")
            << 1
            << QByteArrayList{QByteArray(20000, 'y') +
                              "\n"
                              "{\"id\":\"$0\",\"ok\":true}"
                              "\n" +
                              x16384}
            << QByteArrayList{"t"} << true;
        // An over-long line that ends within its chunk is dropped without closing, and the next
        // reply still works.
        QTest::newRow("line completed within its chunk is only dropped")
            << 1
            << QByteArrayList{QByteArray(20000, 'x') + "\n", "{\"id\":\"$0\",\"ok\":true}"
                                                             "\n"}
            << QByteArrayList{"-", "t"} << true;
        // An empty chunk is end of stream: every pending send fails and the pipe closes.
        QTest::newRow("end of stream") << 2 << QByteArrayList{""} << QByteArrayList{"ff"} << false;
    }

    void receivedChunks()
    {
        QFETCH(int, count);
        QFETCH(QByteArrayList, steps);
        QFETCH(QByteArrayList, after);
        QFETCH(bool, open);
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        for (int i = 0; i < count; ++i)
            requests.add(pipe.send(QStringLiteral("reloadCodex"), std::nullopt, Duration(30s)));
        // Also drains the request lines, so nothing written later is mistaken for them.
        const QStringList ids = writtenIds(pipe);
        QCOMPARE(ids.size(), count);

        for (qsizetype step = 0; step < steps.size(); ++step) {
            const QByteArray before = requests.states();
            QByteArray chunk = steps.at(step);
            // Advancing the clock only expires timers; like receive, it must not resume anyone
            // before the turn.
            if (chunk == "@30s") {
                clock.advance(30s);
            } else {
                for (int i = 0; i < count; ++i) {
                    chunk.replace("$U" + QByteArray::number(i), ids.at(i).toUpper().toUtf8());
                    chunk.replace("$" + QByteArray::number(i), ids.at(i).toUtf8());
                }
                pipe.receive(chunk);
            }
            QCOMPARE(requests.states(), before); // nobody resumes inside the pipe's calls
            turn();
            QCOMPARE(requests.states(), after.at(step));
        }
        QCOMPARE(pipe.isOpen(), open);
        // Pending entries must match the sends still shown as '-', so nothing settled is left in
        // the pipe.
        QCOMPARE(pipe.pendingCount(), int(requests.states().count('-')));
    }

    // A time-out applies only to the send that asked for it; a send without one waits until the
    // pipe closes, however long that takes.
    void timeOutOnTheClock()
    {
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        requests.add(pipe.send(QStringLiteral("reloadDeepSeek"), std::nullopt, Duration(30s)));
        requests.add(pipe.send(QStringLiteral("reloadCodex"))); // no time-out: waits for the close
        // At 29.999 s the deadline has not been reached.
        clock.advance(30s - 1ms);
        QCOMPARE(requests.states(), QByteArray("--"));
        // Now exactly 30 s have passed, which reaches the deadline; the failure shows only after
        // the turn.
        clock.advance(1ms);
        turn();
        QCOMPARE(requests.states(), QByteArray("f-"));
        QCOMPARE(pipe.pendingCount(), 1);
        // The expired timer is gone from the clock, and the untimed send never registered one.
        QCOMPARE(clock.sleepers(), 0);
        clock.advance(24h);
        turn();
        QCOMPARE(requests.states(), QByteArray("f-"));
        pipe.close();
        turn();
        QCOMPARE(requests.states(), QByteArray("ff"));
    }

    // A reply cancels the send's timer at once inside receive, even though the waiter resumes only
    // on the next turn.
    void replyEndsItsTimer()
    {
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        requests.add(pipe.send(QStringLiteral("checkOptionalAgent"),
                               DesktopHostPipe::Params{{"id", "workbuddy"}}, Duration(30s)));
        QCOMPARE(clock.sleepers(), 1);
        pipe.receive("{\"id\":\"" + writtenIds(pipe).value(0).toUtf8() +
                     "\",\"ok\":true}"
                     "\n");
        QCOMPARE(clock.sleepers(), 0);
        turn();
        QCOMPARE(requests.states(), QByteArray("t"));
    }

    // After end of stream the pipe stays closed: close may be called again, new sends fail at once
    // without writing, and later chunks are ignored.
    void closedPipeAnswersFalseAtOnce()
    {
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        requests.add(pipe.send(QStringLiteral("stop")));
        requests.add(pipe.send(QStringLiteral("reloadCodex"), std::nullopt, Duration(30s)));
        // Drains the two request lines so the later check sees only writes made after the close.
        written(pipe);
        pipe.receive(QByteArray()); // end of stream
        turn();
        QCOMPARE(requests.states(), QByteArray("ff"));
        QCOMPARE(clock.sleepers(), 0);
        pipe.close();
        pipe.close();
        QVERIFY(!pipe.isOpen());

        requests.add(pipe.send(QStringLiteral("reloadCodex")));
        QCOMPARE(requests.states(), QByteArray("fff"));
        QVERIFY(written(pipe).isEmpty());
        pipe.receive("{}\n"); // late chunks change nothing
        QCOMPARE(pipe.pendingCount(), 0);
    }

    // A stop request settles the send as cancelled at once, without a turn, and removes its
    // pending entry and timer. A token already stopped cancels a new send before anything is
    // written.
    void cancelledSendIsForgotten()
    {
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        std::stop_source stop;
        requests.add(pipe.send(QStringLiteral("reloadCodex"), std::nullopt, Duration(30s), stop.get_token()));
        const QString id = writtenIds(pipe).value(0);
        stop.request_stop();
        QCOMPARE(requests.states(), QByteArray("c"));
        QCOMPARE(pipe.pendingCount(), 0);
        QCOMPARE(clock.sleepers(), 0);
        // The late reply finds no entry, so the cancelled outcome stays.
        pipe.receive("{\"id\":\"" + id.toUtf8() +
                     "\",\"ok\":true}"
                     "\n");
        QCOMPARE(requests.states(), QByteArray("c"));

        requests.add(pipe.send(QStringLiteral("reloadCodex"), std::nullopt, std::nullopt, stop.get_token()));
        QCOMPARE(requests.states(), QByteArray("cc"));
        QVERIFY(written(pipe).isEmpty());
    }

    // Waiters resume from the event loop, never inside a call of the pipe; not even when a
    // completion, resumed there, feeds the next reply and closes the pipe.
    void waitersResumeOnALaterTurn()
    {
        // resumedInside gains the current depth whenever a waiter resumes, so any resume during a
        // pipe call makes it non-zero.
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        int depth = 0; // calls into the pipe under way
        int resumedInside = 0;
        QByteArray states = "---";
        QByteArray afterFirstCompletion;
        QStringList ids;
        const auto intoPipe = [&](const std::function<void()> &call) {
            ++depth;
            call();
            --depth;
        };
        // The first waiter, once resumed, feeds the reply for the second send and then closes the
        // pipe, all within its own continuation.
        const auto await = [&](int index, QCoro::Task<bool> task) -> QCoro::Task<void> {
            const bool ok = co_await std::move(task);
            resumedInside += depth;
            states[index] = ok ? 't' : 'f';
            if (index == 0) {
                intoPipe([&] { pipe.receive(replyLine(ids.at(1), true)); });
                intoPipe([&] { pipe.close(); });
                afterFirstCompletion = states;
            }
        };
        // Holds the three waiting coroutines for the length of the test.
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < 3; ++i)
            tasks.push_back(await(i, pipe.send(QStringLiteral("reloadCodex"))));
        ids = writtenIds(pipe);

        intoPipe([&] { pipe.receive(replyLine(ids.at(0), true)); });
        QCOMPARE(states, QByteArray("---"));
        turn();
        // The second reply and the close happened inside the first continuation, yet neither
        // resumed anyone during that turn.
        QCOMPARE(afterFirstCompletion, QByteArray("t--"));
        turn();
        // The reply read before the close still counts for the second send, while the close fails
        // the third.
        QCOMPARE(states, QByteArray("ttf"));
        QCOMPARE(resumedInside, 0);
    }

    // The caller's stop wins over a reply already read whose waiter has not resumed yet.
    void stopBeforeTheTurnWins()
    {
        // The first send has both a time-out and a stop token, so the stop must also clear its
        // timer.
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        std::stop_source stop;
        requests.add(pipe.send(QStringLiteral("reloadCodex"), std::nullopt, Duration(30s), stop.get_token()));
        requests.add(pipe.send(QStringLiteral("reloadDeepSeek")));
        const QStringList ids = writtenIds(pipe);
        // Both replies are read; neither waiter has resumed yet.
        pipe.receive(replyLine(ids.at(0), true) + replyLine(ids.at(1), false));
        // The stop cancels the first send at once, although its true reply was already read.
        stop.request_stop();
        QCOMPARE(requests.states(), QByteArray("c-"));
        turn();
        QCOMPARE(requests.states(), QByteArray("cf"));
        QCOMPARE(pipe.pendingCount(), 0);
        QCOMPARE(clock.sleepers(), 0);
    }

    // Destroying the pipe settles every pending send as false at once, without a turn, and removes
    // the timers.
    void destructionFailsPending()
    {
        test::FakeClock clock;
        auto pipe = std::make_unique<DesktopHostPipe>(clock);
        Requests requests;
        requests.add(pipe->send(QStringLiteral("stop")));
        requests.add(pipe->send(QStringLiteral("reloadDeepSeek"), std::nullopt, Duration(30s)));
        pipe.reset();
        QCOMPARE(requests.states(), QByteArray("ff"));
        QCOMPARE(clock.sleepers(), 0);
    }

    // The owner may drop the pipe from inside a completion; replies read before still count, and
    // their waiters unwind with the pipe.
    void completionMayDropThePipe()
    {
        test::FakeClock clock;
        auto pipe = std::make_unique<DesktopHostPipe>(clock);
        auto first = std::make_shared<char>('-');
        // owner is taken by reference and refers to the test's pipe, so reset here destroys the
        // pipe from inside the first completion.
        auto dropper = [](QCoro::Task<bool> task, std::unique_ptr<DesktopHostPipe> &owner,
                          std::shared_ptr<char> outcome) -> QCoro::Task<void> {
            *outcome = (co_await std::move(task)) ? 't' : 'f';
            owner.reset();
        };
        QCoro::Task<void> dropping = dropper(pipe->send(QStringLiteral("reloadCodex")), pipe, first);
        Requests requests;
        requests.add(pipe->send(QStringLiteral("reloadDeepSeek")));
        const QStringList ids = writtenIds(*pipe);
        pipe->receive("{\"id\":\"" + ids.at(0).toUtf8() +
                      "\",\"ok\":true}"
                      "\n"
                      "{\"id\":\"" +
                      ids.at(1).toUtf8() +
                      "\",\"ok\":true}"
                      "\n");
        // Nothing resumes inside receive, so the pipe still exists here.
        QVERIFY(pipe);
        QCOMPARE(*first, '-');
        turn();
        QVERIFY(!pipe);
        QCOMPARE(*first, 't');
        // The second reply was read before the pipe was destroyed, so it still counts as true.
        QCOMPARE(requests.states(), QByteArray("t"));
    }

    // A child that answers and exits at once: its owner closes the pipe on the exit, maybe
    // before the reply was read; the reply still counts.
    void replyWaitingAtCloseCounts()
    {
        // Writes the reply straight into the descriptor the child would write, then closes before
        // any event delivers it; the close still takes in the waiting reply.
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        requests.add(pipe.send(QStringLiteral("stop")));
        requests.add(pipe.send(QStringLiteral("reloadCodex")));
        const QByteArray reply = "{\"id\":\"" + writtenIds(pipe).value(0).toUtf8() + "\",\"ok\":true}\n";
        // A reply this short fits in the pipe buffer, so one write takes all of it.
        QCOMPARE(::write(pipe.childStandardOutput(), reply.constData(), size_t(reply.size())),
                 ssize_t(reply.size()));
        pipe.startReading();
        pipe.close();
        turn();
        QCOMPARE(requests.states(), QByteArray("tf"));
        QVERIFY(!pipe.isOpen());
    }

    // A child that has closed its input: the write fails with EPIPE instead of a signal.
    void writeWithoutReaderFails()
    {
        // With no reader on the request side, send fails at once rather than closing the channel;
        // only end of file on the output closes it.
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        pipe.startReading(); // no child holds the other ends
        Requests requests;
        requests.add(pipe.send(QStringLiteral("reloadCodex")));
        QCOMPARE(requests.states(), QByteArray("f"));
        QVERIFY(pipe.isOpen());      // a write failure alone does not close the channel
        // QTRY_VERIFY runs the event loop until the condition holds or its time-out passes.
        QTRY_VERIFY(!pipe.isOpen()); // end of file on the output follows
        requests.add(pipe.send(QStringLiteral("reloadCodex")));
        QCOMPARE(requests.states(), QByteArray("ff"));
    }

    // Requests beyond the pipe's buffer wait in order for the child to read them; a child that
    // never reads cannot make the queue grow without bound.
    void slowReaderGetsWholeLines()
    {
        // About 8 KB per request, 40 times over, exceeds what the kernel pipe holds, so some lines
        // must queue inside the pipe until the reader drains.
        test::FakeClock clock;
        DesktopHostPipe pipe(clock);
        Requests requests;
        const QString big(8192, QLatin1Char('p'));
        for (int i = 0; i < 40; ++i)
            requests.add(pipe.send(QStringLiteral("reloadCodex"),
                                   DesktopHostPipe::Params{{"n", QString::number(i) + big}}));
        QByteArray stream;
        // Each retry drains more and runs events, letting queued bytes be written; lines must
        // arrive whole and in order.
        QTRY_VERIFY((stream += written(pipe)).count('\n') == 40);
        const QList<QByteArray> lines = stream.split('\n');
        for (int i = 0; i < 40; ++i) {
            const QJsonObject request = QJsonDocument::fromJson(lines.at(i)).object();
            QCOMPARE(request.value("params").toObject().value("n").toString(), QString::number(i) + big);
        }
        QCOMPARE(requests.states(), QByteArray(40, '-'));

        // Nothing is drained from here on, so these 60000-character requests pile up until a send
        // is refused.
        const QString huge(60000, QLatin1Char('q'));
        int sent = 0;
        // Stops at the first refused send, or after 100 sends if none is refused.
        while (sent < 100 && !requests.states().contains('f')) {
            requests.add(pipe.send(QStringLiteral("reloadCodex"), DesktopHostPipe::Params{{"n", huge}}));
            ++sent;
        }
        // At least ten of these 60000-character requests (about 600000 bytes) were accepted, and
        // fewer than 29, so the queue is bounded.
        QVERIFY(sent > 10 && sent < 30);
        // The 40 earlier sends have no reply yet, and every huge send but the refused last one is
        // still pending.
        QCOMPARE(pipe.pendingCount(), 40 + sent - 1);
        QVERIFY(pipe.isOpen());
    }
};

} // namespace veltrano

// Creates a QCoreApplication without a GUI; the event loop it provides is what turn() and
// QTRY_VERIFY depend on.
QTEST_GUILESS_MAIN(veltrano::DesktopHostPipeTest)
#include "DesktopHostPipeTest.moc"
