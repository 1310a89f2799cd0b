/*
 * Turns the text of the dialog's number fields into values, or into the reason why a text cannot
 * be used. Both readers follow the same path: cut and trim the text, settle the empty field, check
 * the whole text against a pattern, convert it, then check the range. Only a reading with ok set
 * carries a usable value; a refusal fills problem instead.
 */
#include "app/desk_fields.h"

#include "frontend/messages.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace ventrix {

namespace {

// Fields are read from at most this many characters, as from a 256-byte buffer.
constexpr int fieldTextLimit = 254;

QString quoted(const QString& text) {
    return "'" + text + "'";
}

} // namespace

FieldReading<std::int32_t> readWidthField(const QString& text, const char* name, const char* unit,
                                          const std::int32_t* emptyValue) {
    FieldReading<std::int32_t> reading;
    // The cut comes before the trimming, so leading blanks count towards the 254 characters.
    const QString field = text.left(fieldTextLimit).trimmed();
    if (field.isEmpty()) {
        if (emptyValue == nullptr) {
            reading.problem =
                QString("the %1 field is empty: give its width in %2").arg(name, unit);
            return reading;
        }
        reading.ok = true;
        reading.value = *emptyValue;
        reading.shown = QString::number(*emptyValue);
        return reading;
    }
    static const QRegularExpression whole("^[+-]?[0-9]+$");
    if (!whole.match(field).hasMatch()) {
        reading.problem = QString("the %1 field must hold a whole number of %2, not %3")
                              .arg(name, unit, quoted(field));
        return reading;
    }
    bool converted = false;
    // Read in 64 bits so that a value just too large is still seen as such: 2147483648 converts,
    // then fails the range check, while a much longer run of digits fails the conversion itself.
    const qlonglong value = field.toLongLong(&converted, 10);
    if (!converted || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        reading.problem = QString("the %1 width is out of range").arg(name);
        return reading;
    }
    reading.ok = true;
    reading.value = static_cast<std::int32_t>(value);
    reading.shown = QString::number(reading.value);
    return reading;
}

FieldReading<double> readAverageField(const QString& text) {
    FieldReading<double> reading;
    const QString field = text.left(fieldTextLimit).trimmed();
    if (field.isEmpty()) {
        reading.ok = true;
        // -1 tells an empty field from a typed zero, and shown stays empty so that the field does
        // too.
        reading.value = -1.0;
        return reading;
    }
    static const QRegularExpression grouped("^([0-9]{1,3}),([0-9]{3})(\\.[0-9]*)?$");
    static const QRegularExpression plain("^[0-9]+([.,][0-9]*)?$|^[.,][0-9]+$");
    QString number;
    // Grouping is tried first because the plain pattern would also take 52,164 and make it 52.164.
    // As it is, 52,164.5 becomes 52164.5, while 48250,5 goes on to the plain pattern and becomes
    // 48250.5.
    if (const QRegularExpressionMatch m = grouped.match(field); m.hasMatch()) {
        number = m.captured(1) + m.captured(2) + m.captured(3);
    } else if (plain.match(field).hasMatch()) {
        number = field;
        number.replace(',', '.');
    } else {
        reading.problem = "the average field must hold a total field in nT (digits with an "
                          "optional decimal point or comma), not " +
                          quoted(field);
        return reading;
    }
    bool converted = false;
    const double value = number.toDouble(&converted);
    // Zero has always meant "no value given", like an empty field: the survey's mean is used.
    if (converted && value == 0) {
        reading.ok = true;
        reading.value = 0.0;
        reading.shown = "0";
        return reading;
    }
    if (!converted || !std::isfinite(value) || value < earthFieldMinimum ||
        value > earthFieldMaximum) {
        reading.problem = QString("the average field reads as %1 nT, but the Earth's field lies "
                                  "between %2 and %3 nT; leave it empty to use the survey's mean")
                              .arg(QString::number(value, 'g', 10))
                              .arg(earthFieldMinimum)
                              .arg(earthFieldMaximum);
        return reading;
    }
    reading.ok = true;
    reading.value = value;
    reading.shown = QString::number(value, 'g', QLocale::FloatingPointShortest);
    return reading;
}

} // namespace ventrix
