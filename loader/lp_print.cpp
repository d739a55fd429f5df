#include "lp_print.h"

#include "console.h"
#include "format_number.h"

extern "C" void lp_Print(const char*, const uint32_t*) {}
