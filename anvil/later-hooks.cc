// The least bodies of the modules the driver, the reader and the input layer
// call but that are not built yet: listings. Each does nothing,
// or as little as keeps a run well-formed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "anvil/listing.h"

void listing_start_line(const char *) {}
void listing_set_file(const char *) {}
void listing_warning(const char *) {}
void listing_error(const char *) {}
void listing_print(const char *) {}
