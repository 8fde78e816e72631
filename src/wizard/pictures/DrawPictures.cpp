// Draws the wizard's pictures into the folder given as the only argument, as
// the PNG files the resource tree compiles in. Every picture is made of plain
// shapes (no text, no font), so the output is the same on every machine.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <cstdio>
#include <functional>

namespace {

const QColor kNavy(0x1d, 0x3f, 0x72);
const QColor kBlue(0x2f, 0x6e, 0xba);
const QColor kSky(0xd6, 0xe6, 0xf7);
const QColor kPaper(0xfb, 0xfb, 0xf8);
const QColor kGreen(0x2e, 0x9e, 0x4f);
const QColor kRed(0xcc, 0x33, 0x2b);
const QColor kAmber(0xf0, 0xa2, 0x1e);
const QColor kGrey(0x9a, 0xa1, 0xa9);
const QColor kFolder(0xf2, 0xc2, 0x4f);

using Draw = std::function<void(QPainter&, const QRectF&)>;

// A closed envelope: a paper rectangle with the flap's two lines.
void envelope(QPainter& p, const QRectF& r, const QColor& ink, const QColor& paper = kPaper) {
    // The line is a sixteenth of the width but at least 1 pixel: a width of 110 gives 6.875, while
    // the 8.96 of the smallest icon would give 0.56 and is raised to 1.
    p.setPen(QPen(ink, qMax(1.0, r.width() / 16.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(paper);
    p.drawRoundedRect(r, r.width() / 14.0, r.width() / 14.0);
    QPainterPath flap;
    // The flap starts 6% in and 10% down and dips to 58% of the height. For the logo's left
    // envelope (2, 15, 23 x 17) it runs from (3.38, 16.7) to (13.5, 24.86) and up to (23.62,
    // 16.7).
    flap.moveTo(r.topLeft() + QPointF(r.width() * 0.06, r.height() * 0.1));
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
    flap.lineTo(r.topRight() + QPointF(-r.width() * 0.06, r.height() * 0.1));
    // drawPath would fill even this open path as a triangle, tinting a translucent paper twice.
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

// A thick arrow pointing right, from the left edge of r to its right edge.
void arrow(QPainter& p, const QRectF& r, const QColor& fill) {
    QPainterPath path;
    // The shaft takes 36% of the height and the head 42% of the width. In the logo's 11 x 11 arrow
    // at (27, 18) the shaft is 3.96 thick and ends at x = 33.38, and the tip is at (38, 23.5).
    const double shaft = r.height() * 0.36;
    const double head = r.width() * 0.42;
    const double y = r.center().y();
    path.moveTo(r.left(), y - shaft / 2);
    path.lineTo(r.right() - head, y - shaft / 2);
    path.lineTo(r.right() - head, r.top());
    path.lineTo(r.right(), y);
    path.lineTo(r.right() - head, r.bottom());
    path.lineTo(r.right() - head, y + shaft / 2);
    path.lineTo(r.left(), y + shaft / 2);
    path.closeSubpath();
    // Without an outline the arrow stays exactly inside r.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(path);
}

// The 16-pixel status badges: a filled disc with a white mark on it.
void disc(QPainter& p, const QColor& fill) {
    p.setPen(QPen(fill.darker(130), 1));
    p.setBrush(fill);
    // The half-pixel offset centres the 1-pixel outline on pixel centres, so it reaches from 0 to
    // 16 and just fills the picture.
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    // The pen stays set on return, and the callers draw their marks with it.
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
}

void drawWarning(QPainter& p, const QRectF&) {
    disc(p, kAmber);
    p.drawLine(QPointF(8, 4), QPointF(8, 9));
    // The 2-pixel pen with round caps turns a single point into a round dot.
    p.drawPoint(QPointF(8, 12));
}

void drawStatus(QPainter& p, const QRectF&) {
    disc(p, kBlue);
    // The warning mark upside down: here the dot is above the stroke.
    p.drawPoint(QPointF(8, 4.5));
    p.drawLine(QPointF(8, 7.5), QPointF(8, 12));
}

void drawOk(QPainter& p, const QRectF&) {
    disc(p, kGreen);
    p.setBrush(Qt::NoBrush);
    // The middle point, (7, 11), is the low corner of the tick.
    p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5.5)}));
}

void drawFail(QPainter& p, const QRectF&) {
    disc(p, kRed);
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
}

void drawNotTested(QPainter& p, const QRectF&) {
    disc(p, kGrey);
    p.drawLine(QPointF(5, 8), QPointF(11, 8));
}

void drawUser(QPainter& p, const QRectF&) {
    p.setPen(QPen(kNavy, 1));
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(5, 1.5, 6, 6));
    QPainterPath body;
    body.moveTo(1.5, 15);
    // Both control points lie at y = 9, so the shoulders peak at 15 - 0.75 * 6 = 10.5, which is 3
    // below the head's lower edge at 7.5.
    body.cubicTo(1.5, 9, 14.5, 9, 14.5, 15);
    body.closeSubpath();
    p.drawPath(body);
}

void drawFolder(QPainter& p, const QRectF&) {
    p.setPen(QPen(kFolder.darker(150), 1));
    p.setBrush(kFolder.darker(110));
    QPainterPath tab;
    tab.moveTo(1.5, 4);
    tab.lineTo(1.5, 2.5);
    tab.lineTo(6, 2.5);
    tab.lineTo(7.5, 4);
    tab.closeSubpath();
    p.drawPath(tab);
    // The body is drawn after the tab and shares the edge at y = 4, so its outline closes the
    // tab's foot.
    p.setBrush(kFolder);
    p.drawRect(QRectF(1.5, 4, 13, 9.5));
}

// The program's mark: an envelope with an arrow on a rounded tile.
void drawAppIcon(QPainter& p, const QRectF& r) {
    // All measures are shares of the side, so one function serves the three icon sizes. At 48 the
    // envelope spans x from 6.72 to 33.6 and the arrow from 24 to 44.16; the arrow is drawn last
    // and covers the envelope's corner.
    const double s = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), s / 6, s / 6);
    envelope(p, QRectF(s * 0.14, s * 0.24, s * 0.56, s * 0.42), kNavy);
    arrow(p, QRectF(s * 0.5, s * 0.52, s * 0.42, s * 0.3), Qt::white);
}

// A letter moving from one mailbox to the other.
void drawLogo(QPainter& p, const QRectF&) {
    // Fixed coordinates for a 64 x 48 picture: the envelopes span 2 to 25 and 40 to 63, and the
    // arrow between them, 27 to 38, leaves 2 pixels on either side.
    envelope(p, QRectF(2, 15, 23, 17), kNavy);
    arrow(p, QRectF(27, 18, 11, 11), kBlue);
    envelope(p, QRectF(40, 15, 23, 17), kBlue);
}

void drawWatermark(QPainter& p, const QRectF& r) {
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, kNavy);
    sky.setColorAt(1, kBlue);
    p.fillRect(r, sky);
    // Letters leaving the source at the top for the target at the foot.
    const QColor faintInk(255, 255, 255, 150);
    // The fourth value is the opacity: 40 of 255 lets the gradient show through.
    const QColor faintPaper(255, 255, 255, 40);
    envelope(p, QRectF(22, 40, 60, 42), kSky);
    envelope(p, QRectF(86, 92, 46, 32), faintInk, faintPaper);
    envelope(p, QRectF(36, 150, 52, 36), faintInk, faintPaper);
    p.save();
    // The origin moves to (82, 210) and a quarter turn makes the right-pointing arrow point down.
    // It then covers x from 64 to 100 and y from 210 to 254, ending above the envelope at 262.
    // Without the restore that envelope would be turned too.
    p.translate(r.center().x(), 210);
    p.rotate(90);
    arrow(p, QRectF(0, -18, 44, 36), kSky);
    p.restore();
    envelope(p, QRectF(40, 262, 84, 58), kPaper.darker(105));
}

void drawBackground(QPainter& p, const QRectF& r) {
    QLinearGradient wash(r.topLeft(), r.bottomLeft());
    wash.setColorAt(0, Qt::white);
    wash.setColorAt(1, kSky);
    p.fillRect(r, wash);
    const QColor faint(0x2f, 0x6e, 0xba, 40);
    // Transparent paper leaves the wash visible, so only the faint lines show.
    envelope(p, QRectF(470, 330, 110, 78), faint, Qt::transparent);
    envelope(p, QRectF(540, 280, 56, 40), faint, Qt::transparent);
}

struct Picture {
    const char* file;
    int width;
    int height;
    // Receives a painter on the cleared image and the rectangle of the whole picture.
    Draw draw;
};

// Each file name appears again after ":/images/" in Pictures.h, so a name changed here must change
// there too. The badge, user and folder functions ignore the rectangle and draw for 16 x 16, so a
// larger size here would leave them in the top left corner.
const Picture kPictures[] = {
    {"mac_background.png", 620, 456, drawBackground},
    {"logo.png", 64, 48, drawLogo},
    {"watermark.png", 164, 328, drawWatermark},
    {"circlewarning.png", 16, 16, drawWarning},
    {"circlestatus.png", 16, 16, drawStatus},
    {"ok.png", 16, 16, drawOk},
    {"fail.png", 16, 16, drawFail},
    {"nottested.png", 16, 16, drawNotTested},
    {"user.png", 16, 16, drawUser},
    {"folder.png", 16, 16, drawFolder},
    {"iconapp16.png", 16, 16, drawAppIcon},
    {"iconapp32.png", 32, 32, drawAppIcon},
    {"iconapp48.png", 48, 48, drawAppIcon},
};

}  // namespace

// Returns 2 for a wrong argument count, 1 when the folder or a picture cannot be written, else 0.
// The first failure ends the run, and pictures already written stay. No application object is
// made, since plain shapes on a QImage need none; text would.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    for (const Picture& picture : kPictures) {
        QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so whatever a picture does not cover must be
        // cleared first.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is saved.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            picture.draw(painter, QRectF(0, 0, picture.width, picture.height));
        }
        const QString path = folder + "/" + picture.file;
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
