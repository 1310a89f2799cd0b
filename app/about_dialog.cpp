/*
 * Builds the program's icon, the picture for the Go button and the fixed-size About box. Both
 * picture functions register the resources before they open a path, so neither depends on the
 * other having run first. The box takes its own icon from applicationIcon and places each widget
 * through DialogUnits, measured from the font set beforehand.
 */
#include "app/dialog_units.h"
#include "app/ventrixdeskdlg.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

// Resources built into a static library are registered by hand: nothing else would pull
// their object file into the program.
static void initDeskResources() {
    // The macro declares a function of its own, which must not land in a namespace; hence this
    // wrapper stands outside ventrix. Calling it repeatedly does no harm.
    Q_INIT_RESOURCE(ventrixdesk);
}

namespace ventrix {

QIcon applicationIcon() {
    initDeskResources();
    QIcon icon;
    for (const int side : {16, 32, 48}) {
        icon.addFile(QString(":/ventrix/icon-%1.png").arg(side), QSize(side, side));
    }
    return icon;
}

QPixmap goPicture() {
    initDeskResources();
    // setPixel takes a palette index in an indexed image, and transparency needs an alpha channel,
    // so the picture becomes 32-bit first.
    QImage image = QImage(":/ventrix/go.png").convertToFormat(QImage::Format_ARGB32);
    // The first pixel holds the background colour; wherever it appears the button shows through.
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == background) {
                image.setPixel(x, y, qRgba(0, 0, 0, 0));
            }
        }
    }
    return QPixmap::fromImage(image);
}

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle("About VentrixDesk");
    setFont(dialogFont());
    // Needs the dialog's font already set: at a base width of 6 pixels, 11 units across become 17
    // pixels.
    const DialogUnits units(font());

    auto* icon = new QLabel(this);
    icon->setGeometry(units.rect(11, 17, 20, 20));
    icon->setPixmap(applicationIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // clang-format off
    const struct { const char* text; int x, y, w, h; } lines[] = {
        {"VentrixApp Version 1.0", 40, 10, 119, 8},
        {"Copyright (C) the Ventrix developers", 40, 23, 119, 8},
        {"Compensation coefficients for survey aircraft", 40, 36, 142, 8},
    };
    // clang-format on
    for (const auto& line : lines) {
        auto* label = new QLabel(line.text, this);
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(units.rect(line.x, line.y, line.w, line.h));
    }
    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(units.rect(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(units.size(235, 55));
}

} // namespace ventrix
