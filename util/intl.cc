/*
 * Takes message and character locales from the environment, then selects a catalogue.
 */
#include "util/intl.h"

void kavo_start_messages(const char *domain, const char *localedir) {
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  bindtextdomain(domain, localedir);
  textdomain(domain);
}
