// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGE_EXPORT_H
#define KLNIMAGE_EXPORT_H

#include <QtCore/qglobal.h>

/**
 * @file klnimage_export.h
 * @brief The symbol visibility of the widget library's classes.
 *
 * KLNIMAGE_BUILD_LIBRARY is defined while the shared library itself is
 * compiled. Without it the classes are imported from the shared library,
 * which on ELF platforms is the same default visibility that a program
 * compiling the sources straight into itself needs. Define KLNIMAGE_STATIC
 * when the sources are built into a static library or an executable on a
 * platform where import and export differ.
 */

/// @def KLNIMAGE_EXPORT
/// Marks a class of the widget library as exported from it (while it is
/// built) or imported from it (by its users).
#if defined(KLNIMAGE_STATIC)
#  define KLNIMAGE_EXPORT
#elif defined(KLNIMAGE_BUILD_LIBRARY)
#  define KLNIMAGE_EXPORT Q_DECL_EXPORT
#else
#  define KLNIMAGE_EXPORT Q_DECL_IMPORT
#endif

#endif // KLNIMAGE_EXPORT_H
