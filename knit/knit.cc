/*
 * Defines the single settings and link-information objects that the header declares.
 */
#include "knit/knit.h"

knit_settings knit_config;
tarn_link_info link_info;
