// Draws the program's icons and writes them as PNG files into the folder given
// on the command line (res/icons). Run by hand after changing a picture:
//   cmake --build <build> --target rn52_icongen && <build>/ui/rn52_icongen res/icons
// Every picture is drawn on a 24 x 24 grid (32 x 32 for the tab icons, 64 x 64
// for the program icon) and scaled, so each size comes from the same drawing.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>
#include <functional>

namespace {

using DrawFn = std::function<void(QPainter&)>;

// The shared palette; most drawings below take their outline and fill colours from it.
const QColor kOutline(40, 48, 60);
const QColor kBlue(38, 110, 200);
const QColor kGreen(40, 150, 60);
const QColor kOrange(230, 120, 30);
const QColor kRed(200, 50, 40);
const QColor kGrey(120, 128, 140);
const QColor kPaper(250, 250, 246);
const QColor kLcd(170, 215, 140);

// Round joins and caps for the thin strokes; most outlines below use this helper.
QPen Pen(const QColor& c, double w) {
    QPen p(c, w);
    p.setJoinStyle(Qt::RoundJoin);
    p.setCapStyle(Qt::RoundCap);
    return p;
}

// A small counter: dark housing with a green display.
void Counter(QPainter& p, QRectF r) {
    // The housing is filled with a vertical gradient from a lighter grey at the top to a darker
    // one at the bottom.
    p.setPen(Pen(kOutline, 1.0));
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(95, 105, 120));
    g.setColorAt(1, QColor(55, 62, 75));
    p.setBrush(g);
    p.drawRoundedRect(r, 1.5, 1.5);
    // The display is inset 15% from the left and 20% from the top, 70% wide and 45% high; for
    // Counter(1, 1, 14, 10) it spans x 3.1 to 12.9 and y 3 to 7.5.
    QRectF lcd(r.left() + r.width() * 0.15, r.top() + r.height() * 0.2, r.width() * 0.7,
               r.height() * 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(kLcd);
    p.drawRect(lcd);
    // segments of two digits
    p.setPen(Pen(QColor(30, 70, 30), r.height() * 0.07));
    const double y0 = lcd.top() + lcd.height() * 0.25, y1 = lcd.bottom() - lcd.height() * 0.25;
    // Each digit is three strokes (top, right side, middle), 28% of the display wide, starting at
    // 15% and 60% of its width.
    for (int i = 0; i < 2; ++i) {
        const double x0 = lcd.left() + lcd.width() * (0.15 + 0.45 * i);
        const double x1 = x0 + lcd.width() * 0.28;
        p.drawLine(QPointF(x0, y0), QPointF(x1, y0));
        p.drawLine(QPointF(x1, y0), QPointF(x1, y1));
        p.drawLine(QPointF(x0, (y0 + y1) / 2), QPointF(x1, (y0 + y1) / 2));
    }
}

// A sheet of paper with lines; nLines of them highlighted from the top when bGroup.
void Sheet(QPainter& p, QRectF r, bool bGroup) {
    // Four lines at one fifth of the height apart; for a height of 13 they fall 2.6, 5.2, 7.8 and
    // 10.4 below the top, inset 2 units at each side. With bGroup only the second and third turn
    // orange and thicker.
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(kPaper);
    p.drawRect(r);
    const int nLines = 4;
    for (int i = 0; i < nLines; ++i) {
        const double y = r.top() + r.height() * (i + 1) / (nLines + 1);
        const bool bHi = bGroup && (i == 1 || i == 2);
        p.setPen(Pen(bHi ? kOrange : kGrey, bHi ? 1.6 : 1.1));
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
    }
}

// A thick arrow from a to b.
void Arrow(QPainter& p, QPointF a, QPointF b, const QColor& c) {
    // u is the unit vector from a to b and n its perpendicular; the path runs up one side of the
    // shaft (half-width 2), out to the head corner (half-width 4.2), to the tip b, and back down
    // the other side. The head is 5 units long.
    p.setPen(Pen(c.darker(140), 0.8));
    p.setBrush(c);
    const QPointF d = b - a;
    const double len = std::hypot(d.x(), d.y());
    const QPointF u = d / len, n(-u.y(), u.x());
    const double w = 2.0, hw = 4.2, hl = 5.0;
    QPainterPath path;
    path.moveTo(a + n * w);
    path.lineTo(b - u * hl + n * w);
    path.lineTo(b - u * hl + n * hw);
    path.lineTo(b);
    path.lineTo(b - u * hl - n * hw);
    path.lineTo(b - u * hl - n * w);
    path.lineTo(a - n * w);
    path.closeSubpath();
    p.drawPath(path);
}

// The width is split into five steps and the pulses fill the second and fourth. For r(10.5, 14.5,
// 11, 6) the step is 2.2, so the pulses rise at 12.7 to 14.9 and 17.1 to 19.3; the rest stays on
// the bottom edge.
void Pulses(QPainter& p, QRectF r, const QColor& c, double w) {
    p.setPen(Pen(c, w));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    const double lo = r.bottom(), hi = r.top();
    const double step = r.width() / 5;
    path.moveTo(r.left(), lo);
    for (int i = 0; i < 2; ++i) {
        const double x = r.left() + step * (1 + 2 * i);
        path.lineTo(x, lo);
        path.lineTo(x, hi);
        path.lineTo(x + step, hi);
        path.lineTo(x + step, lo);
    }
    path.lineTo(r.right(), lo);
    p.drawPath(path);
}

void Gear(QPainter& p, QPointF c, double r, const QColor& col) {
    p.setPen(Pen(col.darker(150), 0.8));
    p.setBrush(col);
    QPainterPath path;
    const int nTeeth = 8;
    // Sixteen straight edges alternate between radius r and 0.75 r, giving eight teeth.
    for (int i = 0; i < nTeeth * 2; ++i) {
        const double a0 = M_PI * 2 * i / (nTeeth * 2);
        const double a1 = M_PI * 2 * (i + 1) / (nTeeth * 2);
        const double rr = (i % 2 == 0) ? r : r * 0.75;
        const QPointF p0 = c + QPointF(std::cos(a0), std::sin(a0)) * rr;
        const QPointF p1 = c + QPointF(std::cos(a1), std::sin(a1)) * rr;
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    // The hub circle joins the same path, and the odd-even fill rule leaves it as a hole.
    path.addEllipse(c, r * 0.32, r * 0.32);
    path.setFillRule(Qt::OddEvenFill);
    p.drawPath(path);
}

void Circle(QPainter& p, QRectF r, const QColor& c, const QString& text) {
    // The highlight sits 20% up and left of the centre and fades from the lightened colour to the
    // base colour.
    QRadialGradient g(r.center() - QPointF(r.width() * 0.2, r.height() * 0.2), r.width() * 0.7);
    g.setColorAt(0, c.lighter(150));
    g.setColorAt(1, c);
    p.setPen(Pen(c.darker(150), 1.0));
    p.setBrush(g);
    p.drawEllipse(r);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    // The glyph height is 75% of the circle, cut to whole pixels: 21 * 0.75 gives 15.
    f.setPixelSize(int(r.height() * 0.75));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

// ---- toolbar pictures (24 grid) ----

void DrawOpen(QPainter& p) {
    p.setPen(Pen(QColor(150, 110, 20), 1.0));
    p.setBrush(QColor(235, 190, 70));
    // The back panel with its tab is drawn first, so the front flap covers its lower part; the
    // arrow comes last and lies on top.
    QPainterPath back;
    back.moveTo(2, 6);
    back.lineTo(8, 6);
    back.lineTo(10, 8);
    back.lineTo(19, 8);
    back.lineTo(19, 20);
    back.lineTo(2, 20);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(250, 215, 110));
    QPainterPath front;
    front.moveTo(5, 11);
    front.lineTo(22, 11);
    front.lineTo(19, 20);
    front.lineTo(2, 20);
    front.closeSubpath();
    p.drawPath(front);
    Arrow(p, QPointF(16, 9), QPointF(16, 1.5), kGreen);
}

void DrawSave(QPainter& p) {
    p.setPen(Pen(QColor(20, 50, 110), 1.0));
    p.setBrush(kBlue);
    // A body with a cut top-right corner, a paper shutter with a dark slot, and a label with two
    // lines lower down.
    QPainterPath body;
    body.moveTo(3, 3);
    body.lineTo(18, 3);
    body.lineTo(21, 6);
    body.lineTo(21, 21);
    body.lineTo(3, 21);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(kPaper);
    p.drawRect(QRectF(6, 3, 11, 7));
    p.setBrush(QColor(60, 60, 70));
    p.drawRect(QRectF(13, 4, 2.5, 5));
    p.setBrush(QColor(225, 230, 240));
    p.drawRect(QRectF(6, 13, 12, 8));
    p.setPen(Pen(kGrey, 0.9));
    p.drawLine(QPointF(8, 16), QPointF(16, 16));
    p.drawLine(QPointF(8, 18.5), QPointF(16, 18.5));
}

void DrawPrint(QPainter& p) {
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(kPaper);
    // The sheet going in is drawn before the printer body, so the body hides its lower half; the
    // sheet coming out is drawn after, so it lies in front.
    p.drawRect(QRectF(6, 2, 12, 8));
    p.setBrush(QColor(150, 158, 170));
    p.drawRoundedRect(QRectF(2, 9, 20, 9), 2, 2);
    p.setBrush(kPaper);
    p.drawRect(QRectF(6, 14, 12, 8));
    p.setPen(Pen(kGrey, 0.9));
    p.drawLine(QPointF(8, 17), QPointF(16, 17));
    p.drawLine(QPointF(8, 19.5), QPointF(14, 19.5));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(18, 11, 2.2, 2.2));
}

void DrawSavePdf(QPainter& p) {
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(kPaper);
    QPainterPath sheet;
    sheet.moveTo(4, 1.5);
    sheet.lineTo(15, 1.5);
    sheet.lineTo(20, 6.5);
    sheet.lineTo(20, 22.5);
    sheet.lineTo(4, 22.5);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.setPen(Pen(kGrey, 1.0));
    for (double y : {5.0, 8.0})
        p.drawLine(QPointF(6.5, y), QPointF(13, y));
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    // The red band and the text share one rectangle, so "PDF" is centred on the band.
    p.drawRoundedRect(QRectF(1.5, 11, 21, 8.5), 1.5, 1.5);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(7);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1.5, 11, 21, 8.5), Qt::AlignCenter, QStringLiteral("PDF"));
}

// nKind 0 shows a plain sheet, 1 a sheet with highlighted lines and 2 a pulse trace; main's
// lambdas pass these values for read-all, read-group and read-operating.
void DrawRead(QPainter& p, int nKind) {
    Counter(p, QRectF(1, 1, 14, 10));
    if (nKind == 2) {
        p.setPen(Pen(kOutline, 1.0));
        p.setBrush(kPaper);
        p.drawRect(QRectF(9, 12, 14, 11));
        Pulses(p, QRectF(10.5, 14.5, 11, 6), kBlue, 1.4);
    } else {
        Sheet(p, QRectF(10, 10, 13, 13), nKind == 1);
    }
    // The blue arrow runs down from the counter and is drawn last, so it lies over the sheet.
    Arrow(p, QPointF(5, 11), QPointF(5, 22), kBlue);
}

void DrawWrite(QPainter& p, bool bGroup) {
    // The mirror of DrawRead: the sheet sits bottom left, the counter top right, and a red arrow
    // points up to the counter.
    Sheet(p, QRectF(1, 10, 13, 13), bGroup);
    Counter(p, QRectF(9, 1, 14, 10));
    Arrow(p, QPointF(19, 22), QPointF(19, 11.5), kRed);
}

void DrawFactory(QPainter& p) {
    Counter(p, QRectF(1, 1, 16, 12));
    // circular arrow: back to the factory state
    p.setPen(Pen(kOrange.darker(120), 2.2));
    p.setBrush(Qt::NoBrush);
    const QRectF rc(9, 9, 13, 13);
    // Qt counts arc angles in sixteenths of a degree, so this arc starts at 100 degrees and sweeps
    // 250 degrees anticlockwise.
    p.drawArc(rc, 100 * 16, 250 * 16);
    p.setPen(Pen(kOrange.darker(130), 0.8));
    p.setBrush(kOrange);
    QPolygonF head;
    // The arrowhead sits at the arc's start near the top, so the arrow turns back towards the
    // counter.
    head << QPointF(13.2, 6.8) << QPointF(17.8, 9.6) << QPointF(13.0, 12.6);
    p.drawPolygon(head);
}

void DrawNetSettings(QPainter& p) {
    // the line: two nodes on a bus
    p.setPen(Pen(kOutline, 1.6));
    // The bus with a tap up to the blue node on the left; the gear's tap is drawn after the gear,
    // below its bottom edge.
    p.drawLine(QPointF(1, 20), QPointF(23, 20));
    p.drawLine(QPointF(5, 20), QPointF(5, 15));
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(kBlue);
    p.drawRect(QRectF(1.5, 10, 7, 5));
    Gear(p, QPointF(15.5, 9), 7.5, QColor(150, 158, 170));
    p.setPen(Pen(kOutline, 1.6));
    p.drawLine(QPointF(15.5, 16.5), QPointF(15.5, 20));
}

void DrawSearch(QPainter& p) {
    p.setPen(Pen(kOutline, 1.6));
    // A bus with three taps under the glass.
    p.drawLine(QPointF(1, 21), QPointF(23, 21));
    for (double x : {4.0, 12.0, 20.0})
        p.drawLine(QPointF(x, 21), QPointF(x, 18));
    p.setPen(Pen(QColor(90, 60, 30), 3.0));
    // The handle is drawn before the lens, so the lens covers its inner end.
    p.drawLine(QPointF(14, 13), QPointF(20, 19));
    p.setPen(Pen(kOutline, 1.6));
    // The lens is partly transparent, and the small counter drawn after it lies inside the glass.
    p.setBrush(QColor(200, 230, 255, 200));
    p.drawEllipse(QRectF(2, 2, 13, 13));
    Counter(p, QRectF(5, 5.5, 7, 5.5));
}

// The search glass over a pulse train: the line's settings are looked for.
void DrawDetect(QPainter& p) {
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(kPaper);
    p.drawRect(QRectF(1.5, 12.5, 21, 10));
    // The pulse strip sits below, and the glass above it uses the same handle, pen and lens fill
    // as DrawSearch.
    Pulses(p, QRectF(3, 14.5, 18, 6), kGreen, 1.4);
    p.setPen(Pen(QColor(90, 60, 30), 3.0));
    p.drawLine(QPointF(11, 10), QPointF(15, 14));
    p.setPen(Pen(kOutline, 1.6));
    p.setBrush(QColor(200, 230, 255, 200));
    p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
}

// A chart: axes, a rising count with a pause, a step line under it.
void DrawPollChart(QPainter& p) {
    // The paper is filled without an outline so that the two axes drawn next form its only visible
    // edges.
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawRect(QRectF(3, 1.5, 19.5, 19.5));
    p.setPen(Pen(kOutline, 1.4));
    p.drawLine(QPointF(3, 1.5), QPointF(3, 21));
    p.drawLine(QPointF(3, 21), QPointF(22.5, 21));
    p.setPen(Pen(kBlue, 1.8));
    const QPointF rise[] = {{4.5, 15}, {9, 10}, {12, 10}, {16, 5.5}, {21, 3}};
    p.drawPolyline(rise, 5);
    p.setPen(Pen(kRed, 1.4));
    const QPointF step[] = {{4.5, 19}, {10, 19}, {10, 16.5}, {15, 16.5}, {15, 19}, {21, 19}};
    p.drawPolyline(step, 6);
}

void DrawHelp(QPainter& p) {
    Circle(p, QRectF(1.5, 1.5, 21, 21), kBlue, QStringLiteral("?"));
}
void DrawAbout(QPainter& p) {
    Circle(p, QRectF(1.5, 1.5, 21, 21), kGreen, QStringLiteral("i"));
}

// ---- tab pictures (32 grid) ----

void DrawTabMode(QPainter& p) {
    // Tab pictures use a 32-unit grid. The red and blue marks cross the strip at x 11 and 22, and
    // the green bar from x 4 to 17 crosses only the red one.
    Counter(p, QRectF(2, 3, 28, 17));
    // setpoint marks under the display: U1 and U2
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(kPaper);
    p.drawRect(QRectF(2, 22, 28, 8));
    p.setPen(Pen(kRed, 2.0));
    p.drawLine(QPointF(11, 21), QPointF(11, 31));
    p.setPen(Pen(kBlue, 2.0));
    p.drawLine(QPointF(22, 21), QPointF(22, 31));
    p.setPen(Pen(kGreen, 2.4));
    p.drawLine(QPointF(4, 26), QPointF(17, 26));
}

void DrawTabCommon(QPainter& p) {
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(1, 2, 22, 17), 2, 2);
    Pulses(p, QRectF(3, 6, 18, 9), kBlue, 1.8);
    // shield: protection
    QPainterPath shield;
    // Two cubic curves bring the shield's sides down to a point at (22.5, 31); the white tick is
    // drawn over the gradient fill.
    shield.moveTo(22, 12);
    shield.lineTo(31, 14);
    shield.lineTo(31, 21);
    shield.cubicTo(31, 26, 27, 29, 22.5, 31);
    shield.cubicTo(18, 29, 14, 26, 14, 21);
    shield.lineTo(14, 14);
    shield.closeSubpath();
    p.setPen(Pen(QColor(120, 80, 10), 1.0));
    QLinearGradient g(QPointF(14, 12), QPointF(31, 31));
    g.setColorAt(0, QColor(250, 210, 90));
    g.setColorAt(1, kOrange);
    p.setBrush(g);
    p.drawPath(shield);
    p.setPen(Pen(Qt::white, 2.0));
    p.drawLine(QPointF(18, 21), QPointF(21.5, 24.5));
    p.drawLine(QPointF(21.5, 24.5), QPointF(27, 18));
}

void DrawTabNet(QPainter& p) {
    p.setPen(Pen(kOutline, 2.0));
    p.drawLine(QPointF(1, 26), QPointF(31, 26));
    // Three taps on the bus: the middle one carries a 12 x 12 counter, the left a blue box and the
    // right a grey one. The green dots sit on the bus between them.
    const double xs[] = {6, 16, 26};
    for (int i = 0; i < 3; ++i) {
        p.setPen(Pen(kOutline, 1.6));
        p.drawLine(QPointF(xs[i], 26), QPointF(xs[i], 18));
        if (i == 1) {
            Counter(p, QRectF(xs[i] - 6, 6, 12, 12));
        } else {
            p.setPen(Pen(kOutline, 1.0));
            p.setBrush(i == 0 ? kBlue : QColor(150, 158, 170));
            p.drawRoundedRect(QRectF(xs[i] - 4.5, 10, 9, 8), 1.5, 1.5);
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    for (double x : {11.0, 21.0})
        p.drawEllipse(QPointF(x, 26), 1.6, 1.6);
}

// ---- program icon (64 grid) ----

void DrawProgram(QPainter& p) {
    // Drawn on a 64-unit grid; at 16 pixels the scale is 0.25, so the 18-pixel digits come out 4.5
    // pixels high.
    QLinearGradient g(QPointF(0, 4), QPointF(0, 60));
    g.setColorAt(0, QColor(100, 112, 130));
    g.setColorAt(1, QColor(45, 52, 66));
    p.setPen(Pen(QColor(25, 30, 40), 2.0));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3, 6, 58, 52), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(kLcd);
    p.drawRoundedRect(QRectF(9, 12, 46, 22), 2, 2);
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.setPen(QColor(25, 60, 25));
    p.drawText(QRectF(9, 12, 46, 22), Qt::AlignCenter, QStringLiteral("0052"));
    Pulses(p, QRectF(10, 40, 30, 12), QColor(120, 220, 255), 3.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 230, 90));
    p.drawEllipse(QPointF(49, 43), 3.2, 3.2);
    p.setBrush(QColor(240, 80, 60));
    p.drawEllipse(QPointF(49, 52), 3.2, 3.2);
}

// ---- configuration file icon (64 grid): the file manager's picture of a .rnf ----

void DrawConfigFile(QPainter& p) {
    QPainterPath sheet;
    sheet.moveTo(10, 2);
    sheet.lineTo(42, 2);
    sheet.lineTo(56, 16);
    sheet.lineTo(56, 62);
    sheet.lineTo(10, 62);
    sheet.closeSubpath();
    p.setPen(Pen(kOutline, 1.6));
    p.setBrush(kPaper);
    p.drawPath(sheet);
    // The folded corner is 14 units square and is drawn over the sheet's cut corner.
    QPainterPath fold;
    fold.moveTo(42, 2);
    fold.lineTo(42, 16);
    fold.lineTo(56, 16);
    fold.closeSubpath();
    p.setBrush(QColor(215, 218, 210));
    p.drawPath(fold);
    // settings as lines of text, the counter they are for underneath
    p.setPen(Pen(kGrey, 2.0));
    for (double y : {10.0, 16.0})
        p.drawLine(QPointF(16, y), QPointF(36, y));
    for (double y : {22.0, 28.0})
        p.drawLine(QPointF(16, y), QPointF(50, y));
    Counter(p, QRectF(15, 34, 36, 24));
}

bool Render(const QString& strPath, int nSize, int nGrid, const DrawFn& draw) {
    // A transparent premultiplied ARGB image; scaling by nSize / nGrid lets each drawing work in
    // grid units (16 / 24 is about 0.667).
    QImage img(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(double(nSize) / nGrid, double(nSize) / nGrid);
    draw(p);
    // Painting is ended before the save; Qt picks the format from the ".png" suffix. A failed
    // write prints the path and returns false.
    p.end();
    if (!img.save(strPath)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(strPath));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The application object is created before any QPainter draws text.
    QGuiApplication app(argc, argv);
    // Exit codes: 2 for a missing folder argument, 1 when any file could not be written, 0
    // otherwise.
    if (argc < 2) {
        std::fprintf(stderr, "usage: rn52_icongen <output folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    struct Tool {
        const char* szName;
        DrawFn draw;
    };
    // Each name becomes "<name>-16.png" and "<name>-24.png", the base names the toolbar table
    // refers to.
    const Tool tools[] = {
        {"open", DrawOpen},
        {"save", DrawSave},
        {"print", DrawPrint},
        {"save-pdf", DrawSavePdf},
        {"read-all", [](QPainter& p) { DrawRead(p, 0); }},
        {"read-group", [](QPainter& p) { DrawRead(p, 1); }},
        {"read-operating", [](QPainter& p) { DrawRead(p, 2); }},
        {"write-all", [](QPainter& p) { DrawWrite(p, false); }},
        {"write-group", [](QPainter& p) { DrawWrite(p, true); }},
        {"factory", DrawFactory},
        {"net-settings", DrawNetSettings},
        {"search", DrawSearch},
        {"detect", DrawDetect},
        {"poll-chart", DrawPollChart},
        {"help", DrawHelp},
        {"about", DrawAbout},
    };
    bool bOk = true;
    // Using &= lets every remaining file still be rendered after one fails.
    for (const Tool& t : tools)
        for (int n : {16, 24})
            bOk &=
                Render(QStringLiteral("%1/%2-%3.png").arg(dir).arg(t.szName).arg(n), n, 24, t.draw);
    // The numbers in these names are IDI_TAB_MODE, IDI_TAB_COMMON and IDI_TAB_NET.
    bOk &= Render(dir + "/tab-131.png", 32, 32, DrawTabMode);
    bOk &= Render(dir + "/tab-134.png", 32, 32, DrawTabCommon);
    bOk &= Render(dir + "/tab-133.png", 32, 32, DrawTabNet);
    // Seven sizes from one 64-unit drawing: 16 scales down by 4 and 256 scales up by 4.
    for (int n : {16, 24, 32, 48, 64, 128, 256})
        bOk &= Render(QStringLiteral("%1/cfgrn52-%2.png").arg(dir).arg(n), n, 64, DrawProgram);
    for (int n : {16, 24, 32, 48, 64, 128, 256})
        bOk &= Render(QStringLiteral("%1/application-x-cfgrn52-%2.png").arg(dir).arg(n), n, 64,
                      DrawConfigFile);
    return bOk ? 0 : 1;
}
