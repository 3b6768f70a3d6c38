// Tavik's version, in one place: both programs' version records and the
// release are made from it.
#pragma once

#define TAVIK_VERSION_MAJOR 1
#define TAVIK_VERSION_MINOR 2
#define TAVIK_VERSION_PATCH 0

#define TAVIK_STRING2(x) #x
#define TAVIK_STRING(x) TAVIK_STRING2(x)
// As the version records write it: "1, 2, 0, 0".
#define TAVIK_VERSION_RECORD_TEXT                                                                       \
    TAVIK_STRING(TAVIK_VERSION_MAJOR) ", " TAVIK_STRING(TAVIK_VERSION_MINOR) ", " TAVIK_STRING(TAVIK_VERSION_PATCH) ", 0"
