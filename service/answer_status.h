#pragma once

#include <cstddef>
#include <string>

namespace ventrix {

// Leaves in `buffer` only an answer the exchange may read: one with a 2xx status. Any other is
// an error page, even one that begins with a number ("404 page not found"), and its digits must
// not become hard terms: all `size` bytes of the buffer are cleared and `error` says what came
// back, with the first line of its body (the `kept` bytes at the buffer's start).
void screenAnswerStatus(long status, char* buffer, std::size_t kept, std::size_t size,
                        std::string& error);

} // namespace ventrix
