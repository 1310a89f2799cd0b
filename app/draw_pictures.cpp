// Draws the desk program's pictures into a folder: the application icon (a horseshoe magnet
// struck through by a black cross) at 16, 32 and 48 pixels, and the picture of the "Go" button
// (the same magnet above the word "Go", 104 x 98 pixels, 256 colours). The PNGs are committed
// under resources/ and built into the program; run this only to change them:
//
//     QT_QPA_PLATFORM=offscreen build/release/app/ventrix-draw-pictures resources

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <clocale>
#include <cstdio>

namespace {

// The background of the "Go" picture. Its first pixel carries it; the dialog makes that colour
// transparent when it loads the picture, so the button face shows through.
const QColor goBackground(192, 192, 192);

// Paints the struck-through magnet into a square of `side` units at the painter's origin.
void paintMagnet(QPainter& p, double side) {
    p.save();
    p.scale(side / 100.0, side / 100.0);

    // The horseshoe opens downwards: two legs joined by a half circle.
    QPainterPath shoe;
    shoe.moveTo(25, 88);
    shoe.lineTo(25, 48);
    shoe.arcTo(QRectF(25, 23, 50, 50), 180, -180);
    shoe.lineTo(75, 88);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(40, 0, 0), 26, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(shoe);
    p.setPen(QPen(QColor(214, 28, 28), 18, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(shoe);

    // Bare steel at the poles.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 204, 212));
    p.drawRect(QRectF(16, 72, 18, 15));
    p.drawRect(QRectF(66, 72, 18, 15));

    p.setPen(QPen(Qt::black, 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(90, 90));
    p.drawLine(QPointF(90, 10), QPointF(10, 90));
    p.restore();
}

QImage drawIcon(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintMagnet(p, side);
    p.end();
    return image;
}

QImage drawGoPicture() {
    constexpr int width = 104;
    constexpr int height = 98;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(goBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(20, 0);
    paintMagnet(p, 64);
    p.resetTransform();
    QFont font("DejaVu Sans");
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 64, width, height - 64), Qt::AlignCenter, "Go");
    p.end();
    // A palette picture, as the button's bitmap has always been; the background stays exact
    // because it is the first colour met.
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (argc != 2) {
        std::fprintf(stderr, "usage: ventrix-draw-pictures FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    bool saved = true;
    for (const int side : {16, 32, 48}) {
        saved = drawIcon(side).save(folder.filePath(QString("icon-%1.png").arg(side))) && saved;
    }
    saved = drawGoPicture().save(folder.filePath("go.png")) && saved;
    if (!saved) {
        std::fprintf(stderr, "ventrix-draw-pictures: cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
