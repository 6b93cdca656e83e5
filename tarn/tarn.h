// Everything a program of the toolchain uses of the object-file library.
#pragma once

#include "tarn/archive.h"
#include "tarn/archures.h"
#include "tarn/byteorder.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/hash.h"
#include "tarn/libtarn.h"
#include "tarn/linker.h"
#include "tarn/reader.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
