// The listing's entry points that the reader, the input layer, the messages
// and the driver call.
#pragma once

void listing_start_line(const char *text);
void listing_set_file(const char *name);
void listing_warning(const char *text);
void listing_error(const char *text);
void listing_print(const char *file_name);
