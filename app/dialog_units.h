#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QSize>
#include <QString>

namespace ventrix {

// The dialog's layout is given in dialog units: a quarter of the font's average character
// width across and an eighth of its height down.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        m_baseX = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
        m_baseY = metrics.height();
    }
    QRect rect(int x, int y, int w, int h) const {
        return QRect(across(x), down(y), across(w), down(h));
    }
    QSize size(int w, int h) const { return QSize(across(w), down(h)); }

private:
    // Rounded to the nearest pixel, halves away from zero.
    static int scale(int units, int base, int divisor) {
        return (2 * units * base + divisor) / (2 * divisor);
    }
    int across(int units) const { return scale(units, m_baseX, 4); }
    int down(int units) const { return scale(units, m_baseY, 8); }

    int m_baseX = 0;
    int m_baseY = 0;
};

// The dialogs' font: MS Sans Serif 8 pt where it exists, the nearest sans-serif elsewhere.
inline QFont dialogFont() {
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace ventrix
