/*
 * Freezes the build configuration's macros into one constant record.
 */
#include "kavo-config.h"
#include "util/kavo-settings.h"

namespace {
// The macro must supply its own trailing comma; the null ends the list.
const char *const emulation_list[] = {KAVO_EMULATION_LIST nullptr};
}

// Initialized by position, so the order must follow the struct's fields.
const kavo_build_settings kavo_settings = {
    KAVO_SYSTEM_NAME,   KAVO_TRIPLET,        KAVO_TARGET_ALIAS, KAVO_VERSION,
    TARN_VERSION,       KAVO_PREFIX,         KAVO_BINDIR,       KAVO_TARGET_DIR,
    KAVO_SCRIPT_LIBDIR, KAVO_LOCALEDIR,      KAVO_DEFAULT_VECTOR,
    KAVO_DEFAULT_EMULATION, emulation_list,
    KAVO_COPYRIGHT,     KAVO_LICENSE,        KAVO_BUG_REPORT,
};
