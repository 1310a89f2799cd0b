#pragma once

#include "input/survey_record.h"

#include <cstddef>

namespace ventrix {

// Converts the seven numbers at the start of a survey line exactly as
// sscanf(line, "%lf %f %f %f %f %lf %lf", ...) converts them: the same count (EOF, 0 to 7), the
// same bits in every converted field, and the same fields left untouched when the conversion
// stops early. Plain decimal fields take a fast path that rounds each field once, straight
// from its text to its own type; anything else (hex floats, nan, inf, a leading '+', digits
// beyond the fast path's length, values beyond the normal range, a field not followed by a
// blank, another locale's decimal point) goes to the C library's own sscanf for the whole line,
// as does text of 512 characters or more, which no survey reader hands over.
int readSurveyNumbers(const char* line, SurveySample& sample);

// Readable bytes readSurveyNumbersPadded needs after the text's terminating NUL.
constexpr std::size_t numberReadPadding = 32;

// The same conversion for text followed by at least numberReadPadding readable bytes after its
// NUL, whatever they hold: the fast path then reads whole words and bitmaps without bounds
// checks, and without a copy or a length count.
int readSurveyNumbersPadded(const char* line, SurveySample& sample);

// The same conversion through the C library alone; the reference the fast path is held to.
int readSurveyNumbersLibrary(const char* line, SurveySample& sample);

} // namespace ventrix
