// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESOURCE_P_H
#define KLNIMAGESOURCE_P_H

class KLNImageBufferSource;

namespace KLNImageSources {

// Whether every byte of source's buffer can be read in place now: always for
// memory; for a mapped file, whether the file still holds all the bytes that
// were mapped (one fstat). A file cut short under its mapping raises SIGBUS
// at the first read of a page past its new end, so a frame reads a shrunk
// file's rows through readRow(), which reads only what the file still holds.
bool holdsWholeBuffer(const KLNImageBufferSource &source);

} // namespace KLNImageSources

#endif // KLNIMAGESOURCE_P_H
