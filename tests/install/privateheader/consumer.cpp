// SPDX-License-Identifier: BSD-3-Clause
// An application that includes a private header of the widget library.
// Compiled with the include directories KLNImage::Widgets gives every
// application, it must fail at the private header: the library's include
// directory holds its public headers alone. The public one before it compiles.
#include "klnimage.h"
#include "klnimage_p.h"

int main()
{
    return 0;
}
