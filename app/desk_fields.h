#pragma once

#include <QString>

#include <cstdint>

namespace ventrix {

// A number field of the dialog as read: the value, or why the field cannot be used. The field
// must hold the number and nothing else, so "36s" is refused rather than run as 36.
template <typename T> struct FieldReading {
    bool ok = false;
    T value{};
    QString shown;   // the value as read, to put back into the field
    QString problem; // the reason for the "Wrong parameters" box, lower case, no full stop
};

// A filter width: blanks around it, an optional sign, digits, within 32 bits. `name` is the
// field's label, `unit` what it counts ("records", "taps"). An empty field is refused with a
// reason of its own unless `emptyValue` is given.
FieldReading<std::int32_t> readWidthField(const QString& text, const char* name, const char* unit,
                                          const std::int32_t* emptyValue);

// The optional normalising field, nT: empty gives -1 and zero gives 0 (either way the survey's
// mean is used). Otherwise
// digits with an optional decimal point or decimal comma and nothing left over, within the
// Earth's field. A comma followed by exactly three digits after one to three leading digits
// ("52,164", "52,164.5") groups thousands: read as a decimal comma such a value would lie below
// 1000 nT, never a usable field, so that reading cannot be the one meant.
FieldReading<double> readAverageField(const QString& text);

} // namespace ventrix
