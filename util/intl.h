// Message-catalogue lookup. Messages pass through gettext before printing;
// the library's messages use their own text domain.
#pragma once

#include <libintl.h>
#include <clocale>

#define _(text) gettext(text)
#define N_(text) (text)

// Sets the locale of messages and character types and binds and selects the
// program's text domain, the first steps of every program's start-up.
void kavo_start_messages(const char *domain, const char *localedir);
