/*
 * Exercises the widget layer the window's views build on: symbol icons and icon tiles, panel
 * borders, render coalescing, failure logging of coroutine tasks, palette tinting, keyboard focus
 * rings, Return activation, keyed row lists, button styles, fonts, accessibility roles and states,
 * and screenshots. Helpers in the anonymous namespace build scenes, such as a focusable control
 * after a neighbour or a row list between two buttons, and measure images by near-colour pixel
 * counts, ink and alpha coverage. The slots drive those scenes with real key and mouse events.
 * Each test that sends Tab or Return first waits for its window to become active.
 */
#include "ViewChecks.h"
#include "app/window/views/Sidebar.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"
#include "ui/Accessibility.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/ConfirmationSheet.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/FocusWalk.h"
#include "ui/IconTile.h"
#include "ui/Icons.h"
#include "ui/KeyActivation.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/RowList.h"
#include "ui/Screenshots.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/ViewTask.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace veltrano;
using namespace veltrano::ui;

namespace {

// A failure whose text came from a server.
class ServerFailure : public std::exception {
public:
    // runViewTask is expected to log this type's name, ServerFailure, and never this message text.
    const char *what() const noexcept override { return "server says: token abc123"; }
};

// Picks a failure by number: 0 throws a SystemError with domain "posix" and code 13, 1 throws
// ServerFailure, and any other value throws an int, which is not a std::exception. The co_return
// after the throw makes the body a coroutine, so the exception goes to the task's promise instead
// of escaping the call to failing itself.
QCoro::Task<int> failing(int failure)
{
    if (failure == 0)
        throw SystemError(QStringLiteral("posix"), 13, QStringLiteral("server says: token abc123"));
    if (failure == 1)
        throw ServerFailure();
    throw 7;
    co_return 0;
}

// Awaiting rethrows failing's exception inside this void task, so the same three failures can be
// checked through runViewTask's overload without a value.
QCoro::Task<void> failingWithoutValue(int failure)
{
    co_await failing(failure);
}

// How many pixels of `image` lie close to `colour` (each channel within `tolerance`).
int pixelsNear(const QImage &image, const QColor &colour, int tolerance = 40)
{
    // Each channel is compared on its own, which makes the match a box rather than a distance.
    // With tolerance 6, a pixel (250, 252, 249) is near white (255, 255, 255), but (248, 255, 255)
    // is not.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// The ink of `text` drawn black on white: the sum of the darkness of every pixel.
qint64 inkOf(const QString &text, const QFont &font)
{
    // Every text is drawn on the same fixed 400×80 canvas with the same alignment, so the sums for
    // two fonts can be compared directly.
    QImage image(400, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += 255 - qGray(image.pixel(x, y));
    }
    return ink;
}

void styleButton(QPushButton *button, const QString &look)
{
    // Any look other than "prominent" or "bordered", such as "link", falls through to makeLink.
    if (look == QLatin1String("prominent"))
        makeProminent(button);
    else if (look == QLatin1String("bordered"))
        makeBordered(button);
    else
        makeLink(button);
}

// A focusable control of each kind the views use.
QWidget *focusableControl(const QString &kind)
{
    // "menu" and "symbol" get their own button classes; every other kind is a QPushButton styled
    // by styleButton. The widget has no parent until the caller adds it to a layout.
    if (kind == QLatin1String("menu"))
        return new MenuButton(QStringLiteral("ellipsis"), QSize(22, 24));
    if (kind == QLatin1String("symbol"))
        return new SymbolButton(QStringLiteral("questionmark.circle"), QSize(20, 20), 15);
    auto *button = new QPushButton(QStringLiteral("检查更新"));
    styleButton(button, kind);
    return button;
}

// A focusable control in the window it shows in, and the control before it that Tab leaves for it.
struct RingScene {
    // window owns the whole widget tree; before and control point into it and are valid only while
    // window lives.
    std::unique_ptr<QWidget> window;
    QWidget *before = nullptr;
    QWidget *control = nullptr;
};

RingScene ringScene(const QString &kind, Appearance appearance)
{
    RingScene scene;
    // Kinds containing "sidebar row" build a sidebar. Only the kinds starting with "selected"
    // render the agents page as current, so the agents row that serves as the control is the
    // selected row there and a plain row otherwise. The connection row is the neighbour that Tab
    // leaves.
    if (kind.contains(QLatin1String("sidebar row"))) {
        // A row of the window's sidebar, plain or the selected one.
        auto sidebar = std::make_unique<Sidebar>(std::nullopt, [](WindowPage) {});
        sidebar->setPalette(standardPalette(appearance));
        sidebar->render(kind.startsWith(QLatin1String("selected")) ? WindowPage::agents : WindowPage::account,
                        false);
        scene.before = sidebar->row(WindowPage::connection);
        scene.control = sidebar->row(WindowPage::agents);
        sidebar->resize(Sidebar::kWidth, 500);
        scene.window = std::move(sidebar);
        return scene;
    }
    // For "sheet destructive" the control is the confirming button and the neighbour is cancel;
    // for any other sheet kind the two swap. Either way, Tab moves from one sheet button to the
    // other.
    if (kind.startsWith(QLatin1String("sheet"))) {
        // The sign-out sheet: its red confirming button and its "取消".
        auto sheet = std::make_unique<MacConfirmationSheet>(
            QStringLiteral("退出 Veltrano 账号？"),
            QStringLiteral("这台 Mac 将从当前账号的设备列表移除，现有连接会断开。"),
            QStringLiteral("退出登录"), QStringLiteral("rectangle.portrait.and.arrow.right"), std::nullopt,
            [] {});
        sheet->setPalette(standardPalette(appearance));
        const bool destructive = kind.endsWith(QLatin1String("destructive"));
        scene.before = destructive ? sheet->cancelButton() : sheet->confirmButton();
        scene.control = destructive ? sheet->confirmButton() : sheet->cancelButton();
        scene.window = std::move(sheet);
        return scene;
    }
    // All remaining kinds get a plain filled window with a bordered button before the control. The
    // 12 px margins and spacing leave window background on every side of the control, where the
    // test expects its ring.
    scene.window = std::make_unique<QWidget>();
    scene.window->setPalette(standardPalette(appearance));
    scene.window->setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(scene.window.get());
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    auto *before = new QPushButton(QStringLiteral("前"));
    makeBordered(before);
    scene.before = before;
    scene.control = focusableControl(kind);
    layout->addWidget(before);
    layout->addWidget(scene.control);
    return scene;
}

// The fraction of the image's pixels whose alpha is not zero.
qreal coverage(const QImage &image)
{
    // Any nonzero alpha counts, so faint anti-aliasing counts as painted. A 48×48 pixmap (2304
    // pixels) needs at least 47 painted pixels to exceed the 0.02 that everySymbolResolves asks
    // for.
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return qreal(painted) / (image.width() * image.height());
}

// A keyed list of rows, each with the buttons "open" and "remove" ("open" alone for a key ending in
// "*", none for a key starting with "-"), between a button above the list and one after it.
struct RowListFixture {
    // Rows are matched to the wanted keys by key. container holds the row's label and buttons, and
    // button() and focus() search inside it.
    struct Row {
        QString key;
        QWidget *container = nullptr;
        QWidget *divider = nullptr;
    };

    // window is declared first, so it is destroyed last; the widgets the other members point to
    // are parented into it by the constructor's layout, and window deletes them.
    QWidget window;
    QPushButton *before = new QPushButton(QStringLiteral("之前"));
    QWidget *list = new QWidget;
    QVBoxLayout *rowLayout = new QVBoxLayout(list);
    QPushButton *after = new QPushButton(QStringLiteral("之后"));
    QList<Row> rows;

    RowListFixture()
    {
        list->setObjectName(QStringLiteral("list"));
        auto *column = new QVBoxLayout(&window);
        column->addWidget(before);
        column->addWidget(list);
        column->addWidget(after);
        makeBordered(before);
        makeBordered(after);
    }

    void show(const QStringList &keys)
    {
        // reconcileRows gets the current rows, the wanted keys, the layout, a key function (the
        // key itself), an update step that changes nothing, and a factory for new rows. The test
        // cases rely on rows whose keys stay being kept with their widgets and focus, as in
        // "another row goes".
        reconcileRows(
            rows, keys, rowLayout, [](const QString &key) { return key; }, [](Row &, const QString &) {},
            [](const QString &key) {
                Row row;
                QVBoxLayout *column = beginRow(row, new QWidget);
                auto *label = new QLabel(key);
                column->addWidget(label);
                // The key decides the buttons: "-c" gets none, "c*" gets only "open", and a plain
                // key such as "c" gets "open" and "remove". These shapes set up the heir cases in
                // focusMovesOnWhenItsRowGoes.
                const QStringList names = key.startsWith(QLatin1Char('-')) ? QStringList()
                                          : key.endsWith(QLatin1Char('*'))
                                              ? QStringList{QStringLiteral("open")}
                                              : QStringList{QStringLiteral("open"), QStringLiteral("remove")};
                for (const QString &name : names) {
                    auto *button = new QPushButton(name);
                    // The object name is what button() looks up and what focus() reports after the
                    // slash.
                    button->setObjectName(name);
                    makeBordered(button);
                    column->addWidget(button);
                }
                return row;
            });
    }

    QPushButton *button(const QString &key, const QString &name) const
    {
        // Returns null when no row has the key or the row lacks the button, for example ("c*",
        // "remove").
        for (const Row &row : rows) {
            if (row.key == key)
                return row.container->findChild<QPushButton *>(name);
        }
        return nullptr;
    }

    // "key/name" of the focused control of a row, else "before", "list", "after", "elsewhere" or
    // "none".
    QString focus() const
    {
        // The three fixed widgets are checked before the rows. A widget inside a row is found
        // through isAncestorOf, so a nested control still reports its row.
        QWidget *focused = window.focusWidget();
        if (!focused)
            return QStringLiteral("none");
        if (focused == before)
            return QStringLiteral("before");
        if (focused == list)
            return QStringLiteral("list");
        if (focused == after)
            return QStringLiteral("after");
        for (const Row &row : rows) {
            if (row.container->isAncestorOf(focused))
                return row.key + QLatin1Char('/') + focused->objectName();
        }
        return QStringLiteral("elsewhere");
    }
};

} // namespace

// Each slot is one test case; a slot ending in _data fills the rows that QFETCH reads in the slot
// of the same name.
class UiFoundationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every symbol the views draw resolves to a real image under the fallback theme.
    void everySymbolResolves_data()
    {
        QTest::addColumn<QString>("symbol");
        const QStringList drawn{
            // window pages
            "person.crop.circle", "laptopcomputer.and.iphone", "square.3.layers.3d", "folder", "gearshape",
            "info.circle",
            // agents, automatic agents, DeepSeek pages
            "chevron.left.forwardslash.chevron.right", "terminal", "sparkles", "briefcase", "water.waves",
            "curlybraces", "slider.horizontal.3", "document.on.document", "checkmark.circle", "link",
            // menus, banners, rows
            "ellipsis", "exclamationmark.circle", "questionmark.circle", "xmark", "plus",
            "folder.badge.minus", "rectangle.split.2x1", "power", "arrow.down.to.line",
            // sign-in, account and devices
            "envelope", "phone", "lock", "eye", "eye.slash", "chevron.down", "chevron.up", "chevron.right",
            "checkmark", "clock", "iphone", "desktopcomputer", "laptopcomputer",
            "rectangle.portrait.and.arrow.right", "personalhotspot.slash"};
        // Each row is named after its symbol, so a failure names the symbol that did not resolve.
        for (const QString &symbol : drawn)
            QTest::newRow(qPrintable(symbol)) << symbol;
    }
    void everySymbolResolves()
    {
        QFETCH(QString, symbol);
        // A symbol passes the first check if it is drawn in code or mapped to a theme name. The
        // second check then needs an actual icon behind it.
        QVERIFY2(Icons::isDrawn(symbol) || !Icons::themeName(symbol).isEmpty(), "not in the registry");
        QVERIFY2(!Icons::icon(symbol).isNull(), "in no installed theme");
        // 24 logical pixels at ratio 2.0 must give 48×48 device pixels, with the ratio kept on the
        // pixmap.
        const QPixmap image = Icons::pixmap(symbol, 24, Qt::red, 2.0);
        QCOMPARE(image.size(), QSize(48, 48));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        QVERIFY2(coverage(image.toImage()) > 0.02, "the image is empty");
    }

    // The help symbol is a ring, not the themes' diamond: its outline passes through the diagonals
    // at the ring's radius, where a diamond has nothing, and leaves the corners empty.
    void questionMarkIsRound()
    {
        QVERIFY(Icons::isDrawn("questionmark.circle"));
        const QImage image = Icons::pixmap("questionmark.circle", 48, Qt::black, 1.0).toImage();
        const qreal centre = 24;
        // ring = 24 − 48 × 0.08 = 20.16. On a diagonal that is 20.16 × 0.7071 ≈ 14.26 from the
        // centre, so the probes land at 38 and 10 on each axis after rounding.
        const qreal ring = 24 - 48 * (0.04 + 0.04); // the outline's middle
        for (const auto &[dx, dy] : {std::pair{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}) {
            const QPointF onRing(centre + dx * ring * 0.7071, centre + dy * ring * 0.7071);
            QVERIFY2(image.pixelColor(onRing.toPoint()).alpha() > 128, "no outline on the diagonal");
            // Each corner is probed one pixel in from both edges (1 or 46) and must be fully
            // transparent.
            QCOMPARE(image.pixelColor(dx > 0 ? 46 : 1, dy > 0 ? 46 : 1).alpha(), 0);
        }
        // A mark inside: the dot under the hook, on the vertical axis.
        QVERIFY(image.pixelColor(24, qRound(48 * 0.72)).alpha() > 128);
    }

    void tintKeepsTheShapeAndTakesTheColour()
    {
        const QImage image = Icons::pixmap("folder", 32, QColor(0, 122, 255), 1.0).toImage();
        bool sawOpaque = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared with the tint; edge pixels with partial
                // alpha are skipped.
                if (pixel.alpha() == 255) {
                    sawOpaque = true;
                    QCOMPARE(pixel.rgb(), QColor(0, 122, 255).rgb());
                }
            }
        }
        QVERIFY(sawOpaque);
        // Coverage below 95 % shows the tint kept the symbol's transparent areas instead of
        // flooding the pixmap.
        QVERIFY(coverage(image) < 0.95); // still a folder, not a filled square
    }

    void unknownSymbolDrawsNothing()
    {
        QVERIFY(Icons::themeName("no.such.symbol").isEmpty());
        QVERIFY(Icons::icon("no.such.symbol").isNull());
        QVERIFY(Icons::pixmap("no.such.symbol", 16, Qt::black).isNull());
        IconTile tile("no.such.symbol", Qt::blue, 20);
        // The tile still paints its background when the symbol does not resolve.
        QVERIFY(!tile.grab().isNull()); // the background alone, no crash
    }

    void iconTileGeometry_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("symbolSize");
        // The symbol is 0.44 of the tile in every row: 38 × 0.44 = 16.72, 20 × 0.44 = 8.8 and 41 ×
        // 0.44 = 18.04.
        QTest::newRow("agents row") << 38.0 << 16.72;
        QTest::newRow("small") << 20.0 << 8.8;
        QTest::newRow("projects empty state") << 41.0 << 18.04;
    }
    void iconTileGeometry()
    {
        QFETCH(qreal, size);
        QFETCH(qreal, symbolSize);
        IconTile tile("folder", systemColor(SystemColor::blue, Appearance::light), size);
        QCOMPARE(tile.symbolSize(), symbolSize);
        QCOMPARE(IconTile::kCornerRadius, 8.0);
        // The widget size is the tile size rounded up per axis; every row here is whole, so the
        // size equals it.
        QCOMPARE(tile.size(), QSize(qCeil(size), qCeil(size)));
    }

    // The background is the tint at 11 %: a grey tile draws a grey symbol on a faint grey ground.
    void iconTileBackgroundIsTheTintAtElevenPercent()
    {
        const QColor grey = systemColor(SystemColor::gray, Appearance::light);
        IconTile tile("folder", grey, 40);
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Rendering into a transparent premultiplied image keeps the ground's own alpha readable.
        tile.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor ground = image.pixelColor(20, 3); // inside the rounding, outside the symbol
        // 255 × 0.11 = 28.05, so the ground's alpha must be exactly 28.
        QCOMPARE(ground.alpha(), qRound(255 * 0.11));
        // Red is allowed to differ by up to 8 because unpremultiplying at alpha 28 loses
        // precision.
        QVERIFY(qAbs(ground.red() - grey.red()) <= 8); // premultiplied at a low alpha
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);   // the rounded corner stays clear
    }

    void panelBorderDrawsInsideWithoutChangingTheLayout()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *panel = new QWidget;
        panel->setFixedSize(120, 60);
        layout->addWidget(panel);
        auto *neighbour = new QWidget;
        neighbour->setFixedSize(120, 20);
        layout->addWidget(neighbour);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The neighbour's geometry is recorded after exposure, once the layout has settled.
        const QRect before = neighbour->geometry();

        PanelBorder *border = PanelBorder::attach(panel);
        window.adjustSize();
        // Attaching the border and relaying out must leave the neighbour where it was, so the
        // border takes no space in the layout.
        QCOMPARE(neighbour->geometry(), before);
        QCOMPARE(border->geometry(), panel->rect());
        panel->setFixedSize(200, 80);
        // The check comes right after setFixedSize with no event processing, so the border must
        // follow the panel's resize at once.
        QCOMPARE(border->geometry(), QRect(0, 0, 200, 80));

        QImage image(200, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Against the white fill, the middle of the top row must be drawn, the middle of the panel
        // must stay white, and the corner pixel must stay white.
        QVERIFY(image.pixelColor(100, 0) != QColor(Qt::white)); // the top edge, inside the bounds
        QCOMPARE(image.pixelColor(100, 40), QColor(Qt::white)); // no fill
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));    // rounded corner
    }

    void renderSchedulerCoalescesOneTurn()
    {
        QObject owner;
        int renders = 0;
        // The scheduler is parented to owner and goes with it.
        auto *scheduler = new RenderScheduler(&owner, [&] { ++renders; });
        scheduler->request();
        scheduler->request();
        scheduler->request();
        // None of the three requests renders synchronously; QTRY then runs the event loop until
        // exactly one render has happened.
        QCOMPARE(renders, 0);
        QTRY_COMPARE(renders, 1);
        QVERIFY(!scheduler->isPending());
        scheduler->request();
        // renderNow renders at once and consumes the pending request, so processing events
        // afterwards adds no third render.
        scheduler->renderNow();
        QCOMPARE(renders, 2);
        QCoreApplication::processEvents();
        QCOMPARE(renders, 2); // the queued request was taken by renderNow
    }

    void renderSchedulerDiesWithItsOwner()
    {
        int renders = 0;
        auto *owner = new QObject;
        auto *scheduler = new RenderScheduler(owner, [&] { ++renders; });
        scheduler->request();
        // Deleting the owner while a request is pending must drop the request without calling the
        // callback.
        delete owner;
        QCoreApplication::processEvents();
        QCOMPARE(renders, 0);
    }

    void viewTaskLogsTheFailureKindOnly_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("withValue");
        QTest::addColumn<QString>("kind");
        // The expected text per failure: a SystemError logs its domain and code, any other
        // std::exception logs its type name, and a thrown non-exception logs "unknown error". No
        // failure may log the exception's message.
        QTest::newRow("system error") << 0 << false << "failed: posix 13";
        QTest::newRow("other exception") << 1 << false << "ServerFailure";
        QTest::newRow("other exception, with a value") << 1 << true << "ServerFailure";
        QTest::newRow("not an exception") << 2 << true << "unknown error";
    }

    void viewTaskLogsTheFailureKindOnly()
    {
        QFETCH(int, failure);
        QFETCH(bool, withValue);
        QFETCH(QString, kind);
        QObject context;
        int applied = 0;
        const test::CapturedLog log("veltrano.ui");
        if (withValue)
            runViewTask<int>(failing(failure), &context, [&applied](int) { ++applied; });
        else
            runViewTask(failingWithoutValue(failure));
        // QTRY processes events while it waits, so the message may be logged after runViewTask
        // returns; exactly one message is expected.
        QTRY_COMPARE(log.messages().size(), 1);
        QVERIFY2(log.messages().constFirst().contains(kind), qPrintable(log.messages().constFirst()));
        QVERIFY(!log.messages().constFirst().contains(QStringLiteral("server says")));
        QCOMPARE(applied, 0);
    }

    void appearanceFollowsTheWindowColour()
    {
        QCOMPARE(appearanceOf(standardPalette(Appearance::dark)), Appearance::dark);
        QCOMPARE(appearanceOf(standardPalette(Appearance::light)), Appearance::light);
        // 0.5 opacity gives 255 × 0.5 = 127.5, stored as 128.
        QCOMPARE(withOpacity(QColor(10, 20, 30), 0.5).alpha(), 128);
    }

    // A widget's other children (a selectable label's text control, a layout) are not the binding.
    void tintBesideOtherChildren()
    {
        QWidget window;
        window.setPalette(standardPalette(Appearance::light));
        auto *label = new QLabel(QStringLiteral("/usr/bin/codex"), &window);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *panel = new QWidget(&window);
        new QVBoxLayout(panel);
        for (QWidget *widget : {static_cast<QWidget *>(label), panel}) {
            // Tinting twice checks that the second call replaces the first binding instead of
            // leaving the older colour in force.
            tintText(widget, SystemColor::secondaryLabel);
            tintText(widget, SystemColor::red);
            QCOMPARE(widget->palette().color(QPalette::WindowText),
                     systemColor(SystemColor::red, Appearance::light));
        }
        // After a palette change on the window, the label's tint resolves again, to red for the
        // dark appearance.
        window.setPalette(standardPalette(Appearance::dark));
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 systemColor(SystemColor::red, Appearance::dark));
    }

    // The keyboard focus of every focusable control kind is one ring outside the control, clear
    // (at least 3:1) against what lies around it and against the control's own edge, and nothing
    // inside it: the control's own pixels are those it shows unfocused. A click shows no ring.
    void focusRingOnKeyboardFocus_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("appearance");
        for (const char *kind : {"prominent", "bordered", "link", "menu", "symbol", "sidebar row",
                                 "selected sidebar row", "sheet destructive", "sheet cancel"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 light").arg(kind))) << kind << int(Appearance::light);
            QTest::newRow(qPrintable(QStringLiteral("%1 dark").arg(kind))) << kind << int(Appearance::dark);
        }
    }
    void focusRingOnKeyboardFocus()
    {
        QFETCH(QString, kind);
        QFETCH(int, appearance);
        // The appearance travels through the table as an int and is cast back here.
        const RingScene scene = ringScene(kind, Appearance(appearance));
        QWidget &window = *scene.window;
        QWidget *before = scene.before;
        QWidget *control = scene.control;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Focus is placed on the neighbour with a Tab reason, then a real Tab key moves it to the
        // control, so the control's focus counts as keyboard focus.
        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(control->hasFocus());
        const double ring = test::ringContrast(control);
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
        // The ring must reach 3:1 both against its surroundings and against the control's own
        // edge.
        const double edge = test::ringContrast(control, test::RingNeighbour::control);
        QVERIFY2(edge >= 3.0, qPrintable(QStringLiteral("ring contrast against the control %1").arg(edge)));
        QVERIFY(focusRingShown(control));
        const QString shot =
            QStringLiteral("focus-ring-") + QString(kind).replace(QLatin1Char(' '), QLatin1Char('-'));
        // One appearance yields two files, one per pixel ratio;
        // screenshotsInBothAppearancesAndRatios shows four for both appearances.
        QCOMPARE(saveScreenshots(&window, shot, screenshotDirectory(), {Appearance(appearance)}).size(), 2);
        const QImage focused = control->grab().toImage();

        control->clearFocus();
        QVERIFY(!focusRingShown(control));
        QVERIFY(test::ringContrast(control) < 1.2);
        // The control's own grab is identical with and without focus, so the ring lies entirely
        // outside the control's rectangle.
        QCOMPARE(test::differingPixels(focused, control->grab().toImage()), 0);

        QTest::mouseClick(control, Qt::LeftButton);
        // A click may or may not give focus depending on the control; when it does, no ring may
        // show, and either way the contrast stays below 1.2.
        if (control->hasFocus())
            QVERIFY(!focusRingShown(control));
        QVERIFY(test::ringContrast(control) < 1.2);
    }

    // A control that sits edge to edge in its row (a trailing link, a menu button) keeps its whole
    // ring: the row does not cut it.
    void focusRingIsNotCutByItsRow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("trailing");
        QTest::newRow("trailing link") << "link" << true;
        QTest::newRow("leading bordered") << "bordered" << false;
        QTest::newRow("trailing menu") << "menu" << true;
    }
    void focusRingIsNotCutByItsRow()
    {
        QFETCH(QString, kind);
        QFETCH(bool, trailing);
        QWidget window;
        window.setPalette(standardPalette(Appearance::light));
        window.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->setSpacing(11);
        auto *before = new QPushButton(QStringLiteral("前"));
        makeBordered(before);
        layout->addWidget(before, 0, Qt::AlignLeading);
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        QWidget *control = focusableControl(kind);
        if (trailing)
            rowLayout->addWidget(new QLabel(QStringLiteral("密码")), 1);
        rowLayout->addWidget(control);
        if (!trailing)
            rowLayout->addWidget(new QLabel(QStringLiteral("说明")), 1);
        layout->addWidget(row);
        window.resize(320, 120);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(control->hasFocus());
        // A trailing control must end on the row's last pixel column (width − 1) and a leading one
        // must start at x 0, so its ring reaches past the row's edge.
        QCOMPARE(trailing ? control->geometry().right() : control->x(), trailing ? row->width() - 1 : 0);
        const double ring = test::ringContrast(control);
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));

        // The row moving (a relayout) takes the ring along.
        layout->setContentsMargins(30, 14, 30, 14);
        // The wider margins apply after a deferred relayout, which QTRY waits for. A trailing
        // control then sits at window width − 30 − its width, a leading one at 30, and the ring
        // must still measure 3:1 there.
        QTRY_COMPARE(control->mapTo(&window, QPoint(0, 0)).x(),
                     trailing ? window.width() - 30 - control->width() : 30);
        QVERIFY(test::ringContrast(control) >= 3.0);
    }

    // A control against its parent's edges (a filled field it starts) keeps its whole ring: the
    // ring lies outside the parent there, on every side, clear against the window.
    void focusRingOfAControlAgainstItsParentsEdge()
    {
        QWidget window;
        window.setPalette(standardPalette(Appearance::light));
        window.setAutoFillBackground(true);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(12, 12, 12, 12);
        auto *field = new QWidget;
        field->setFixedSize(240, 43);
        field->setAutoFillBackground(true);
        layout->addWidget(field);
        auto *control = new QWidget(field);
        // The control fills the field's left end at full height, so its ring falls outside the
        // field on the top, left and bottom.
        control->setGeometry(0, 0, 79, 43);
        control->setFocusPolicy(Qt::TabFocus);
        addFocusRing(control, 9);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The window gave it the focus as it opened, which shows no ring.
        control->clearFocus();
        QVERIFY(test::ringContrast(control) < 1.2);
        // Focus set with a Tab reason counts as keyboard focus, so the ring shows with no key
        // press.
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(focusRingShown(control));
        const double ring = test::ringContrast(control);
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
    }

    // Return on a focused control that activates on it is that control's, not a shortcut's bound to
    // Return; elsewhere the shortcut keeps it. A tool button that pops its menu up opens it.
    void returnActivatesTheFocusedButton()
    {
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *field = new QLineEdit;
        auto *button = new QPushButton(QStringLiteral("按钮"));
        activateOnReturn(button);
        // Calling activateOnReturn a second time must not make one Return click twice; the count
        // after Return and Enter is exactly 2.
        activateOnReturn(button);
        auto *plain = new QPushButton(QStringLiteral("普通"));
        auto *tool = new QToolButton;
        tool->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(tool);
        menu->addAction(QStringLiteral("项目"));
        tool->setMenu(menu);
        activateOnReturn(tool);
        for (QWidget *widget : {static_cast<QWidget *>(field), static_cast<QWidget *>(button),
                                static_cast<QWidget *>(plain), static_cast<QWidget *>(tool)})
            layout->addWidget(widget);
        int primary = 0;
        auto *shortcut = new QShortcut(QKeySequence(Qt::Key_Return), &window);
        connect(shortcut, &QShortcut::activated, &window, [&primary] { ++primary; });
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QSignalSpy opened(menu, &QMenu::aboutToShow);
        // The popup menu runs its own event loop while shown; closing it on the next turn lets
        // keyClick return.
        connect(menu, &QMenu::aboutToShow, menu, [menu] { QTimer::singleShot(0, menu, &QMenu::close); });
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        field->setFocus(Qt::TabFocusReason);
        // The line edit does not take Return, so the shortcut fires.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(primary, 1);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        // Keypad Enter counts as Return for the button.
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(primary, 1);
        // With a modifier, Return is not the button's.
        QTest::keyClick(button, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(clicked.count(), 2);
        plain->setFocus(Qt::TabFocusReason);
        // plain was not given activateOnReturn, so Return reaches the shortcut and primary becomes
        // 2.
        QTest::keyClick(plain, Qt::Key_Return);
        QCOMPARE(primary, 2);
        tool->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tool, Qt::Key_Return);
        // The tool button opens its menu once, and the shortcut count stays at 2.
        QCOMPARE(opened.count(), 1);
        QCOMPARE(primary, 2);
    }

    // The focus in a row that goes moves on to the next row that stays, to its control of the same
    // name, else to its first; else to the list itself, so that the next Tab goes on from there. It
    // shows its ring there only when the keyboard had put it in the row that went.
    void focusMovesOnWhenItsRowGoes_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("heir");
        const QStringList abc{"a", "b", "c"};
        // Worked case: b goes while focus is on "b/remove", and c stays with its own "remove", so
        // focus moves to "c/remove". In "another row goes", c goes while focus is on b, so the
        // focus does not move.
        QTest::newRow("the next row") << abc << "b/remove" << QStringList{"a", "c"} << "c/remove";
        QTest::newRow("the next row, its first control")
            << QStringList{"a", "b", "c*"} << "b/remove" << QStringList{"a", "c*"} << "c*/open";
        QTest::newRow("past a row without controls")
            << QStringList{"a", "b", "-c", "d"} << "b/open" << QStringList{"a", "-c", "d"} << "d/open";
        QTest::newRow("past a row that goes too")
            << QStringList{"a", "b", "c", "d"} << "b/remove" << QStringList{"a", "d"} << "d/remove";
        QTest::newRow("a new row in its place")
            << abc << "b/remove" << QStringList{"a", "x", "c"} << "c/remove";
        QTest::newRow("the last row: the list") << abc << "c/open" << QStringList{"a", "b"} << "list";
        QTest::newRow("no row after it stays: the list") << abc << "b/open" << QStringList{"a"} << "list";
        QTest::newRow("another row goes") << abc << "b/remove" << QStringList{"a", "b"} << "b/remove";
        QTest::newRow("the focus outside the list") << abc << "after" << QStringList{"a"} << "after";
    }
    void focusMovesOnWhenItsRowGoes()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, focused);
        QFETCH(QStringList, after);
        QFETCH(QString, heir);
        // Each case runs twice. The keyboard pass reaches the start by walking Tab with tabTo, and
        // the mouse pass clicks it; only the keyboard pass may show a ring on the heir.
        for (const bool keyboard : {true, false}) {
            RowListFixture fixture;
            fixture.show(before);
            fixture.window.show();
            QApplication::setActiveWindow(&fixture.window);
            QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
            const QStringList parts = focused.split(QLatin1Char('/'));
            // A focused value without a slash (only "after" here) starts on the button after the
            // list.
            QPushButton *start = parts.size() == 2 ? fixture.button(parts[0], parts[1]) : fixture.after;
            QVERIFY(start);
            if (keyboard)
                QVERIFY(test::tabTo(&fixture.window, start));
            else
                QTest::mouseClick(start, Qt::LeftButton);
            QCOMPARE(fixture.focus(), focused);
            QCOMPARE(focusRingShown(start), keyboard);

            fixture.show(after);

            QCOMPARE(fixture.focus(), heir);
            QWidget *now = fixture.window.focusWidget();
            if (heir == QLatin1String("list")) {
                // The next Tab goes on from the list, not from the top of the window.
                QTest::keyClick(now, Qt::Key_Tab);
                QCOMPARE(fixture.focus(), QStringLiteral("after"));
            } else {
                QCOMPARE(focusRingShown(now), keyboard);
            }
        }
    }

    // A bordered button is a padded, rounded face at the control's text size, of the same height as
    // a prominent one beside it; disabled, a prominent button looks disabled in both appearances.
    void buttonLooks_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(Appearance::light);
        QTest::newRow("dark") << int(Appearance::dark);
    }
    void buttonLooks()
    {
        QFETCH(int, appearance);
        QWidget window;
        window.setPalette(standardPalette(Appearance(appearance)));
        window.setAutoFillBackground(true);
        auto *layout = new QHBoxLayout(&window);
        auto *bordered = new QPushButton(QStringLiteral("重新注册电脑"));
        makeBordered(bordered);
        auto *prominent = new QPushButton(QStringLiteral("保存"));
        makeProminent(prominent);
        layout->addWidget(bordered);
        layout->addWidget(prominent);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(bordered->font().pixelSize(), 13);
        const QFontMetrics metrics(bordered->font());
        const int textWidth = metrics.horizontalAdvance(bordered->text());
        // For example, text 84 px wide needs a button at least 84 + 28 = 112 px wide.
        QVERIFY2(bordered->width() >= textWidth + 2 * 14, "less than 14 px on each side of the text");
        QVERIFY2(bordered->height() >= metrics.height() + 2 * 5, "less than 5 px above and below the text");
        QCOMPARE(bordered->sizeHint().height(), prominent->sizeHint().height());

        // Rounded: the very corner shows the window, the middle of the edge shows the face.
        const QImage face = window.grab(bordered->geometry()).toImage();
        const QColor windowColour = window.palette().color(QPalette::Window);
        // The single corner pixel must be within 6 of the window colour. The centre pixel must not
        // be, except in dark appearance, where the face may be close to the window.
        QVERIFY2(pixelsNear(face.copy(0, 0, 1, 1), windowColour, 6) == 1,
                 qPrintable(QStringLiteral("corner %1, window %2")
                                .arg(face.pixelColor(0, 0).name(), windowColour.name())));
        QVERIFY(pixelsNear(face.copy(face.width() / 2, face.height() / 2, 1, 1), windowColour, 6) == 0 ||
                Appearance(appearance) == Appearance::dark);

        const QColor enabledFace =
            window.grab(prominent->geometry()).toImage().pixelColor(4, prominent->height() / 2);
        prominent->setEnabled(false);
        const QColor disabledFace =
            window.grab(prominent->geometry()).toImage().pixelColor(4, prominent->height() / 2);
        // Disabled is far from the enabled accent and no more saturated than a grey or pale face.
        QVERIFY2(disabledFace.saturation() < enabledFace.saturation() / 2 ||
                     std::abs(disabledFace.lightness() - enabledFace.lightness()) > 60,
                 qPrintable(
                     QStringLiteral("enabled %1, disabled %2").arg(enabledFace.name(), disabledFace.name())));
        const QList<Appearance> appearances{Appearance(appearance)};
        // The button is enabled again so the screenshot shows its normal look.
        prominent->setEnabled(true);
        saveScreenshots(&window, QStringLiteral("ui-buttons"), screenshotDirectory(), appearances);

        // The face follows the window into the other appearance.
        const QColor before =
            window.grab(bordered->geometry()).toImage().pixelColor(bordered->rect().center());
        const Appearance other =
            Appearance(appearance) == Appearance::light ? Appearance::dark : Appearance::light;
        window.setPalette(standardPalette(other));
        const QColor after =
            window.grab(bordered->geometry()).toImage().pixelColor(bordered->rect().center());
        // A lightness change of more than 80 after the palette switch shows the face takes its
        // colour from the palette.
        QVERIFY2(std::abs(before.lightness() - after.lightness()) > 80,
                 qPrintable(QStringLiteral("%1 then %2").arg(before.name(), after.name())));
    }

    // Chinese semibold text is heavier than regular text, as Latin text is.
    void chineseSemiboldHasWeight()
    {
        // The test fails outright when no Simplified Chinese family is installed, since the
        // comparison below needs one.
        QVERIFY2(!chineseFamily().isEmpty(), "no Simplified Chinese family installed");
        const QString text = QStringLiteral("命令路径");
        const qint64 regular = inkOf(text, systemFont(16, QFont::Normal));
        const qint64 semibold = inkOf(text, systemFont(16, QFont::DemiBold));
        // Integer arithmetic: with regular ink 100000, semibold must exceed 115000.
        QVERIFY2(semibold > regular * 115 / 100,
                 qPrintable(QStringLiteral("regular %1, semibold %2").arg(regular).arg(semibold)));
        // systemFont(16) must list the Chinese family, so Chinese text draws with it.
        QVERIFY(systemFont(16).families().contains(chineseFamily()));
    }

    void headingsAndValuesForAssistiveTechnologies()
    {
        QWidget window;
        auto *title = new QLabel(QStringLiteral("发现新版本"), &window);
        markHeading(title);
        auto *chevron = new QPushButton(&window);
        chevron->setAccessibleName(QStringLiteral("显示 Agent 命令路径"));
        setAccessibleValue(chevron, QStringLiteral("已收起"));
        window.show();

        QAccessibleInterface *heading = QAccessible::queryAccessibleInterface(title);
        QVERIFY(heading);
        QCOMPARE(heading->role(), QAccessible::Heading);
        QCOMPARE(heading->text(QAccessible::Name), QStringLiteral("发现新版本"));

        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(chevron);
        QVERIFY(button);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("显示 Agent 命令路径"));
        QCOMPARE(button->text(QAccessible::Value), QStringLiteral("已收起"));
        QVERIFY(button->text(QAccessible::Description).isEmpty());
        setAccessibleValue(chevron, QStringLiteral("已展开"));
        // The same interface pointer reports the new value, so the value is read live from the
        // widget.
        QCOMPARE(button->text(QAccessible::Value), QStringLiteral("已展开"));
        QSignalSpy clicked(chevron, &QPushButton::clicked);
        QVERIFY(button->actionInterface());
        // The accessible press action must emit clicked exactly once.
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicked.count(), 1);
    }

    // A painted title is a heading by its name; a disclosure button is expandable; a segment is one
    // choice whose actions click it, so that its handler chooses.
    void statesForAssistiveTechnologies()
    {
        QWidget window;
        auto *painted = new QWidget(&window);
        painted->setAccessibleName(QStringLiteral("Veltrano"));
        markHeading(painted);
        auto *chevron = new QPushButton(&window);
        // The button starts collapsed; the interface must report expandable with only collapsed
        // set, then only expanded after the change.
        setAccessibleExpanded(chevron, false);
        auto *segment = new QPushButton(QStringLiteral("短信验证码"), &window);
        segment->setCheckable(true);
        markChoice(segment);
        window.show();

        QAccessibleInterface *heading = QAccessible::queryAccessibleInterface(painted);
        QCOMPARE(heading->role(), QAccessible::Heading);
        QCOMPARE(heading->text(QAccessible::Name), QStringLiteral("Veltrano"));

        QAccessibleInterface *disclosure = QAccessible::queryAccessibleInterface(chevron);
        QVERIFY(disclosure->state().expandable);
        QVERIFY(disclosure->state().collapsed && !disclosure->state().expanded);
        setAccessibleExpanded(chevron, true);
        QVERIFY(disclosure->state().expanded && !disclosure->state().collapsed);

        QAccessibleInterface *choice = QAccessible::queryAccessibleInterface(segment);
        // A checkable button marked as a choice reports the RadioButton role.
        QCOMPARE(choice->role(), QAccessible::RadioButton);
        QCOMPARE(choice->text(QAccessible::Name), QStringLiteral("短信验证码"));
        QVERIFY(!choice->state().checked);
        QSignalSpy clicked(segment, &QPushButton::clicked);
        for (const QString &action :
             {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
            QVERIFY(choice->actionInterface()->actionNames().contains(action));
            choice->actionInterface()->doAction(action);
        }
        // Both the press and the toggle action click the segment, so clicked counts one each.
        QCOMPARE(clicked.count(), 2);
        segment->setChecked(true);
        QVERIFY(choice->state().checked);
    }

    void textStylesUseLogicalPixels()
    {
        // Body text is 13 pixels, headlines are bold, and systemFont sets pixel sizes, here 28
        // pixels.
        QCOMPARE(font(TextStyle::body).pixelSize(), 13);
        QCOMPARE(font(TextStyle::headline).weight(), QFont::Bold);
        QCOMPARE(systemFont(28, QFont::Bold).pixelSize(), 28);
    }

    void screenshotsInBothAppearancesAndRatios()
    {
        QTemporaryDir directory;
        QWidget widget;
        widget.resize(50, 30);
        const QStringList files = saveScreenshots(&widget, "plain", directory.path());
        QCOMPARE(files.size(), 4);
        QVERIFY(QFile::exists(directory.filePath("plain-dark@2x.png")));
        QCOMPARE(QImage(directory.filePath("plain-light@2x.png")).size(), QSize(100, 60));
        QCOMPARE(QImage(directory.filePath("plain-light@1x.png")).size(), QSize(50, 30));
        const QColor dark = QImage(directory.filePath("plain-dark@1x.png")).pixelColor(10, 10);
        // A pixel from the dark 1x screenshot must have lightness below 128.
        QVERIFY(dark.lightness() < 128);
        // WA_SetPalette is false afterwards, so the palette used for each appearance was removed
        // from the widget.
        QVERIFY(!widget.testAttribute(Qt::WA_SetPalette)); // restored
    }
};

QTEST_MAIN(UiFoundationTest)
#include "tst_ui_foundation.moc"
