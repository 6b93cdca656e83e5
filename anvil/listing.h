// Listings ("-a"): the source lines with their addresses and bytes, the
// messages they caused, page headers and a symbol table, written after the
// object. While reading, each listed source line gets fragments of its own
// so that every fragment's bytes belong to exactly one line.
#pragma once

void listing_start_line(const char *text);
void listing_set_file(const char *name);
void listing_warning(const char *text);
void listing_error(const char *text);
void listing_prev_line();
void listing_source_line(unsigned line);
void listing_source_file(const char *name);
void listing_print(const char *file_name);

// Directive handlers: .eject/.page, .list/.nolist (0 off, 1 on, 2 off after
// this line), .llen/.plen/.psize, .nopage, .title/.ttl/.sbttl.
void listing_eject(int);
void listing_list(int mode);
void listing_psize(int width_only);
void listing_nopage(int);
void listing_title(int subtitle);

// Forgets every line and file (a new run or test).
void listing_reset();
