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

} // namespace KLNImageSourceAccess

#endif // KLNIMAGESOURCE_P_H
