// Symbol visibility of the three libraries.
//
// Every library is built with hidden visibility by default; a class or
// function that is part of a public API is marked with the macro of its
// library. Classes that cross a library boundary through dynamic_cast or
// exceptions must be marked so that their type information is shared.
#pragma once

#define KIV_EXPORT __attribute__((visibility("default")))
#define OKU_EXPORT __attribute__((visibility("default")))
#define NTP_EXPORT __attribute__((visibility("default")))
