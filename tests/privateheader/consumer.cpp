// SPDX-License-Identifier: BSD-3-Clause
// An application that includes a private header of the widget library. It
// links KLNImage::Widgets as every application does, and must not compile:
// the library's include directory holds its public headers alone.
#include "klnimage.h"
#include "klnimage_p.h"

int main()
{
    return 0;
}
