#include "StoredTexts.h"

#include "StoredTexts.inc"
