// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESOURCE_P_H
#define KLNIMAGESOURCE_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds what the
// frame asks of a buffer source besides its rows.
//

class KLNImageBufferSource;

namespace KLNImageSourceAccess {

// For a mapped file, asks the kernel to read picture rows [firstRow, endRow)
// between columns [left, right) ahead; nothing for data in memory.
void willNeedRows(const KLNImageBufferSource &source, int firstRow, int endRow, int left,
                  int right);

// Whether every byte of source's buffer can be read in place now: always for
// memory; for a mapped file, whether the file still holds all the bytes that
// were mapped (one fstat). A file cut short under its mapping raises SIGBUS
// at the first read of a page past its new end, so a frame reads a shrunk
// file's rows through readRow(), which reads only what the file still holds.
bool holdsWholeBuffer(const KLNImageBufferSource &source);

} // namespace KLNImageSourceAccess

#endif // KLNIMAGESOURCE_P_H
