// The base of a subject line for threading: normalizeSubject(subject, count)
// decodes RFC 2047 words, then removes trailing "(fwd)" markers, leading
// "re:", "fwd:" and "fw:" markers (any case, each with an optional count in
// square brackets, as in "Re[3]:"), bracketed blocks such as a list name
// before them, and a "[fwd: ...]" wrapping, and adds the number of markers
// removed to *count (when count is given; a marker counts its bracketed
// number, or 1). White space at both ends goes with them; a subject whose
// first word merely begins with those letters is returned as it is.
#pragma once

#include <string>

namespace lumvo::mime {

std::string normalizeSubject(const char* subject, int* count);

}  // namespace lumvo::mime
