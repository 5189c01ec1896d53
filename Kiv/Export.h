// Symbol visibility of the three libraries.
//
// Every library is built with hidden visibility by default; a class or
// function that is part of a public API is marked with the macro of its
// library. Classes that cross a library boundary through dynamic_cast or
// exceptions must be marked so that their type information is shared.
// Classes that only a library itself uses are left unmarked, and the
// standard library's template instantiations are kept local by the linker
// script cmake/exports.map, so that neither becomes part of the ABI
// (docs/versioning.md).
#pragma once

#define KIV_EXPORT __attribute__((visibility("default")))
#define OKU_EXPORT __attribute__((visibility("default")))
#define NTP_EXPORT __attribute__((visibility("default")))
